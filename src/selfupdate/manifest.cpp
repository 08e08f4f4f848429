#include "selfupdate/manifest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tessclient/client/api_error.h"
#include "tessclient/client/json_field.h"

namespace tess::selfupdate {

namespace {

using client::DecodeError;
using client::Json;
using client::readField;

Artifact decodeArtifact(const Json& j) {
  client::requireObject(j, "an artifact");
  Artifact a;
  if (j.is_null()) return a;
  readField(j, "os", a.os);
  readField(j, "arch", a.arch);
  readField(j, "file", a.file);
  readField(j, "sha256", a.shA256);
  // A size with a fraction is no byte count; the decoder would cut it quietly.
  if (auto it = j.find("size"); it != j.end() && !it->is_null() && !it->is_number_integer())
    throw DecodeError(fmt::format("size: cannot decode {} into a 64-bit integer", it->type_name()));
  readField(j, "size", a.size);
  readField(j, "url", a.url);
  return a;
}

std::string trimTrailingSlashes(std::string s) {
  while (s.ends_with('/')) s.pop_back();
  return s;
}

}  // namespace

base::Result<Manifest> decodeManifest(std::string_view text) {
  Manifest m;
  try {
    Json j = Json::parse(text);
    client::requireObject(j, "a manifest");
    if (j.is_null()) return m;
    readField(j, "channel", m.channel);
    readField(j, "version", m.version);
    if (auto it = j.find("artifacts"); it != j.end() && !it->is_null()) {
      if (!it->is_array())
        throw DecodeError(fmt::format("artifacts: cannot decode {} into a list", it->type_name()));
      for (size_t i = 0; i < it->size(); ++i) {
        try {
          m.artifacts.push_back(decodeArtifact((*it)[i]));
        } catch (const DecodeError& e) {
          throw DecodeError(fmt::format("artifacts[{}].{}", i, e.what()));
        }
      }
    }
  } catch (const DecodeError& e) {
    return base::fail(base::Error(e.what()));
  } catch (const nlohmann::json::exception& e) {
    return base::fail(base::Error(client::jsonMessage(e)));
  }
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
  try {
    Json j = Json::parse(*body);
    if (j.is_object()) {
      auto it = j.find("error");
      if (it != j.end() && it->is_string() && !it->get<std::string>().empty())
        return base::failf("{} ({})", it->get<std::string>(), statusLine(resp.status()));
    }
  } catch (const nlohmann::json::exception&) {
  }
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
