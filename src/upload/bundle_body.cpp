/*
 * Builds the upload body in two steps: encodeManifest turns the bundle and the forwarded images
 * into ordered JSON, and writeBody writes the multipart parts through a FormWriter onto any
 * Writer. writeBody depends only on its arguments and always writes parts in the same order, so it
 * can run once into a counter and again into the real sink with the same length.
 */
#include "upload/bundle_body.h"

#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "upload/multipart_form.h"

namespace tess::upload {

using Json = nlohmann::ordered_json;

std::string encodeManifest(const bundle::Bundle& b, const std::string& deployment,
                           const std::vector<ForwardedImage>& images, bool force) {
  // ordered_json keeps keys in insertion order, which fixes the exact bytes the tests compare.
  Json m = Json::object();
  m["client"] = "tess";
  if (!deployment.empty()) m["deployment"] = deployment;
  if (b.contexts.empty()) {
    m["contexts"] = nullptr;
  } else {
    Json contexts = Json::array();
    for (const auto& c : b.contexts) {
      Json e = Json::object();
      e["service"] = c.service;
      e["contextSha256"] = c.sha256;
      e["dockerfile"] = c.dockerfile;
      Json extra = Json::array();
      for (const auto& a : c.additionalContexts) {
        // In the tests an entry that is only a reference is left out here, while a held image
        // context is listed even though it gets no part.
        if (!a.uploaded()) continue;
        Json x = Json::object();
        x["name"] = a.name;
        x["contextSha256"] = a.sha256;
        if (!a.kind.empty()) x["kind"] = a.kind;
        extra.push_back(std::move(x));
      }
      if (!extra.empty()) e["additionalContexts"] = std::move(extra);
      contexts.push_back(std::move(e));
    }
    m["contexts"] = std::move(contexts);
  }
  if (!images.empty()) {
    Json list = Json::array();
    for (const auto& im : images) {
      Json e = Json::object();
      e["service"] = im.service;
      e["image"] = im.image;
      e["contextSha256"] = im.contextSHA256;
      list.push_back(std::move(e));
    }
    m["images"] = std::move(list);
  }
  if (force) m["force"] = true;
  if (b.partial) m["partial"] = true;
  // Names come from files on disk and may hold invalid UTF-8: replace it rather than
  // fail, so the manifest still describes the parts that carry those names.
  return m.dump(-1, ' ', false, Json::error_handler_t::replace);
}

base::Result<void> writeBody(Writer& w, const std::string& boundary, const std::string& manifest,
                             const bundle::Bundle& b, const std::vector<ForwardedImage>& images) {
  FormWriter form(w, boundary);
  // The manifest is always the first part and the compose document the second.
  TESS_TRY_VOID(writeField(form, "manifest", "manifest.json", "application/json", manifest));
  TESS_TRY_VOID(writeField(form, "compose", "compose.yaml", "text/yaml", b.composeYAML));

  // Each (service, id) build secret sent, so the mount loop below can skip the same pair.
  std::set<std::pair<std::string, std::string>> sentSecrets;
  for (const auto& c : b.contexts) {
    TESS_TRY_VOID(writeSpoolPart(form, "context:" + c.service, c.service + ".tar.gz", "application/gzip", c.tarGz));
    for (const auto& a : c.additionalContexts) {
      std::string name = "additional-context:" + c.service + ":" + a.name;
      // Local contexts come from their spool and unheld image contexts from a file named by
      // digest; any other additional context writes no part.
      if (a.local) {
        TESS_TRY_VOID(writeSpoolPart(form, name, a.name + ".tar.gz", "application/gzip", a.tarGz));
      } else if (a.kind == "image" && !a.held) {
        TESS_TRY_VOID(writeFilePart(form, name, a.sha256 + ".tar.gz", "application/gzip", a.imagePath));
      }
    }
    for (const auto& s : c.secrets) {
      TESS_TRY_VOID(writeField(form, "secret:" + c.service + ":" + s.id, s.id, "application/octet-stream", s.value));
      sentSecrets.emplace(c.service, s.id);
    }
  }
  for (const auto& s : b.mountSecrets) {
    // A secret both built with and mounted by a service travels once, as the build secret.
    if (sentSecrets.contains({s.service, s.id})) continue;
    TESS_TRY_VOID(writeField(form, "secret:" + s.service + ":" + s.id, s.id, "application/octet-stream", s.value));
  }
  std::set<std::string> sentImages;
  for (const auto& im : images) {
    // A false second from insert means the digest was already sent, so services sharing an image
    // share one archive part; held images send none.
    if (im.held || !sentImages.insert(im.contextSHA256).second) continue;
    TESS_TRY_VOID(writeFilePart(form, "image:" + im.contextSHA256, im.contextSHA256 + ".tar.gz",
                                "application/gzip", im.tarGzPath));
  }
  // Writes the closing boundary, which is "\r\n--B--\r\n" in the tests.
  return form.close();
}

}  // namespace tess::upload
