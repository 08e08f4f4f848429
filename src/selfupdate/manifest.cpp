#include "selfupdate/manifest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tess::selfupdate {

namespace {

using Json = nlohmann::json;

// nlohmann's messages start with "[json.exception.type_error.302] "; ours do not.
std::string jsonMessage(const std::exception& e) {
  std::string_view s = e.what();
  if (s.starts_with("[json.exception.")) {
    size_t close = s.find("] ");
    if (close != std::string_view::npos) s.remove_prefix(close + 2);
  }
  return std::string(s);
}

template <class T>
void readField(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  try {
    it->get_to(out);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(fmt::format("{}: {}", key, jsonMessage(e)));
  }
}

void requireObject(const Json& j, std::string_view what) {
  if (!j.is_object() && !j.is_null())
    throw std::runtime_error(fmt::format("{} is a {}, not an object", what, j.type_name()));
}

Artifact decodeArtifact(const Json& j, size_t i) {
  requireObject(j, fmt::format("artifacts[{}]", i));
  Artifact a;
  if (j.is_null()) return a;
  try {
    readField(j, "os", a.OS);
    readField(j, "arch", a.Arch);
    readField(j, "file", a.File);
    readField(j, "sha256", a.SHA256);
    if (auto it = j.find("size"); it != j.end() && !it->is_null()) {
      if (!it->is_number_integer()) throw std::runtime_error("size: not an integer");
      a.Size = it->get<int64_t>();
    }
    readField(j, "url", a.URL);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(fmt::format("artifacts[{}].{}", i, e.what()));
  }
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
    requireObject(j, "the manifest");
    if (j.is_null()) return m;
    readField(j, "channel", m.Channel);
    readField(j, "version", m.Version);
    if (auto it = j.find("artifacts"); it != j.end() && !it->is_null()) {
      if (!it->is_array()) throw std::runtime_error(fmt::format("artifacts: a {}, not a list", it->type_name()));
      for (size_t i = 0; i < it->size(); ++i) m.Artifacts.push_back(decodeArtifact((*it)[i], i));
    }
  } catch (const nlohmann::json::exception& e) {
    return base::fail(base::Error(jsonMessage(e)));
  } catch (const std::runtime_error& e) {
    return base::fail(base::Error(e.what()));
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
    if (m->Version.empty()) return base::failf("the {} manifest names no version", channel);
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
  for (const Artifact& a : m.Artifacts)
    if (a.OS == os && a.Arch == arch) return &a;
  return nullptr;
}

std::string statusLine(int status) {
  static const std::pair<int, const char*> phrases[] = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {413, "Request Entity Too Large"},
      {415, "Unsupported Media Type"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (auto& [code, phrase] : phrases)
    if (code == status) return fmt::format("{} {}", status, phrase);
  return fmt::format("{} status code {}", status, status);
}

}  // namespace tess::selfupdate
