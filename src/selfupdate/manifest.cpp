#include "selfupdate/manifest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tessclient/client/api_error.h"
#include "json/json_field.h"

namespace tess::selfupdate {

void from_json(const json::Json& j, Artifact& a) {
  json::requireObject(j, "an artifact");
  json::readField(j, "os", a.os);
  json::readField(j, "arch", a.arch);
  json::readField(j, "file", a.file);
  json::readField(j, "sha256", a.shA256);
  json::readField(j, "size", a.size);
  json::readField(j, "url", a.url);
}

namespace {

std::string trimTrailingSlashes(std::string s) {
  while (s.ends_with('/')) s.pop_back();
  return s;
}

}  // namespace

base::Result<Manifest> decodeManifest(std::string_view text) {
  Manifest m;
  TESS_TRY_VOID(json::decode(text, [&](const json::Json& j) {
    json::requireObject(j, "a manifest");
    json::readField(j, "channel", m.channel);
    json::readField(j, "version", m.version);
    json::readField(j, "artifacts", m.artifacts);
  }));
  return m;
}

base::Result<Manifest> fetchManifest(const base::Context& ctx, const net::HttpClient& http,
                                     const std::string& endpoint, const std::string& channel) {
  net::Request req;
  req.ctx = ctx;
  req.url = trimTrailingSlashes(endpoint) + "/install/" + channel + ".json";
  req.headers = {{"Accept", "application/json"}};
  auto sent = http.send(std::move(req));
  if (!sent) return base::fail(base::wrapf(sent.error(), "asking {} what is on the {} channel", endpoint, channel));
  net::Response& resp = **sent;
  auto body = resp.readAll(kMaxManifestBytes);
  resp.close();
  if (!body) return base::fail(base::wrapf(body.error(), "reading the {} manifest", channel));

  if (resp.status() == 200) {
    auto m = decodeManifest(*body);
    if (!m) return base::fail(base::wrapf(m.error(), "the {} manifest is not JSON", channel));
    if (m->version.empty()) return base::failf("the {} manifest names no version", channel);
    return m;
  }
  std::string said;
  auto explained = json::decode(*body, [&](const json::Json& j) {
    if (j.is_object()) json::readField(j, "error", said);
  });
  if (explained && !said.empty()) return base::failf("{} ({})", said, statusLine(resp.status()));
  return base::failf("{} has no {} channel manifest ({})", endpoint, channel, statusLine(resp.status()));
}

const Artifact* findArtifact(const Manifest& m, std::string_view os, std::string_view arch) {
  for (const Artifact& a : m.artifacts)
    if (a.os == os && a.arch == arch) return &a;
  return nullptr;
}

std::string statusLine(int status) {
  std::string_view text = client::statusText(status);
  return text.empty() ? fmt::format("{} status code {}", status, status) : fmt::format("{} {}", status, text);
}

}  // namespace tess::selfupdate
