/*
 * A client for one repository of a registry's v2 HTTP API. get builds the URL from the reference.
 * On a first 401 it passes the WWW-Authenticate challenge to authorize, which stores a Basic
 * header or fetches a bearer token, then retries once. authorization_ persists, so later requests
 * send it straight away. manifest and blobToFile sit on get: they cap the bytes they read, report
 * them through received, and check sha256 digests. failed rewords transport time-outs with the
 * registry's name.
 */
#include "ocipull/registry.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "archive/sha256.h"
#include "base/ascii_case.h"
#include "base/os_error.h"
#include "base/base64.h"
#include "base/text_format.h"
#include "json/json_field.h"
#include "os/file_io.h"

namespace tess::ocipull {

namespace {

// Unreserved characters pass through, a space becomes '+', and every other byte becomes %XX in
// uppercase hex; ':' (0x3A) gives "%3A".
std::string queryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
    else if (c == ' ') out.push_back('+');
    else out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

// Scheme and parameters of a WWW-Authenticate value: Bearer realm="..",service="..".
std::pair<std::string, std::map<std::string, std::string>> parseChallenge(std::string_view v) {
  // The scheme is the lowercased text before the first space; with no space there are no
  // parameters.
  auto sp = v.find(' ');
  std::string scheme = base::lower(v.substr(0, sp));
  std::map<std::string, std::string> params;
  if (sp == std::string_view::npos) return {scheme, params};
  v.remove_prefix(sp + 1);
  while (!v.empty()) {
    while (!v.empty() && (v.front() == ' ' || v.front() == ',')) v.remove_prefix(1);
    auto eq = v.find('=');
    if (eq == std::string_view::npos) break;
    std::string key = base::lower(v.substr(0, eq));
    v.remove_prefix(eq + 1);
    std::string value;
    // A quoted value loses its quotes and keeps the character after each backslash; an
    // unterminated quote takes the rest of the text.
    if (!v.empty() && v.front() == '"') {
      v.remove_prefix(1);
      while (!v.empty() && v.front() != '"') {
        if (v.front() == '\\' && v.size() > 1) v.remove_prefix(1);
        value.push_back(v.front());
        v.remove_prefix(1);
      }
      if (!v.empty()) v.remove_prefix(1);
    } else {
      auto end = v.find(',');
      value = std::string(v.substr(0, end));
      // An unquoted value runs to the next comma, which the next pass skips; a repeated key keeps
      // its last value.
      v.remove_prefix(end == std::string_view::npos ? v.size() : end);
    }
    params[key] = value;
  }
  return {scheme, params};
}

base::Error statusError(net::Response& r, std::string_view what) {
  // At most 4096 body bytes go into the message, and an unreadable body is left out.
  auto body = r.readAll(4096).value_or("");
  return base::errorf("{}: unexpected status {}{}{}", what, r.status(), body.empty() ? "" : ": ", body);
}

std::string digestOf(std::string_view data) { return "sha256:" + archive::sha256Hex(data); }

// The host of a URL or of a registry name, without port.
std::string hostOf(std::string_view s) {
  if (auto p = s.find("://"); p != std::string_view::npos) s.remove_prefix(p + 3);
  s = s.substr(0, s.find_first_of("/?#"));
  if (auto at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
  if (s.starts_with("[")) return std::string(s.substr(0, s.find(']') + 1));
  return std::string(s.substr(0, s.find(':')));
}

}  // namespace

// The realm is named by the registry's answer: the password goes there only over
// TLS or back to the registry's own host, never in the clear to a third party.
bool realmMayCarryCredentials(std::string_view realm, std::string_view registry) {
  // Both sides go through hostOf, so ports are ignored: an http realm on "localhost:5001" matches
  // registry "localhost:5000".
  return realm.starts_with("https://") || hostOf(realm) == hostOf(registry);
}

net::HttpClient registryClient(base::Duration stall) {
  return net::HttpClient(net::ClientOptions{.connectTimeout = kRegistryConnectLimit, .stallTimeout = stall});
}

Registry::Registry(Reference ref, std::optional<Credentials> creds, net::HttpClient http)
    : ref_(std::move(ref)), creds_(std::move(creds)), http_(std::move(http)) {}

base::Error Registry::failed(const base::Error& err) const {
  const auto* f = err.find<net::TransportFailure>();
  // Only time-outs are reworded. A recorded silence gives the "sent nothing" wording; otherwise
  // the transport's cause is quoted.
  if (!f || f->kind != net::FailureKind::TimedOut) return err;
  if (f->silence.count() > 0)
    return base::Error::withCause(
        fmt::format("registry {} sent nothing for {}", ref_.registry, base::formatDuration(f->silence)), err);
  return base::Error::withCause(fmt::format("registry {} did not answer in time: {}", ref_.registry, f->cause), err);
}

void Registry::received(size_t n) {
  // The total covers every manifest and blob fetched through this object, and the callback always
  // receives that running total.
  received_ += static_cast<int64_t>(n);
  if (progress_) progress_(received_);
}

base::Result<void> Registry::authorize(const base::Context& ctx, const std::string& challenge) {
  auto [scheme, params] = parseChallenge(challenge);
  // Basic needs no round trip: the header is built here and get's retry carries it.
  if (scheme == "basic") {
    if (!creds_) return base::failf("authentication required (no credentials for {})", ref_.registry);
    authorization_ = "Basic " + base::base64Encode(creds_->username + ":" + creds_->password);
    return {};
  }
  if (scheme != "bearer") return base::failf("unsupported authentication challenge {}", scheme);
  auto realm = params["realm"];
  if (realm.empty()) return base::failf("bearer challenge without a realm");
  // '&' joins the parameters when the realm already has a query.
  std::string url = realm + (realm.find('?') == std::string::npos ? "?" : "&");
  // The challenge's own scope is used when given; otherwise pull access to this repository is
  // requested.
  std::string scope = params.count("scope") ? params["scope"] : "repository:" + ref_.repository + ":pull";
  if (!params["service"].empty()) url += "service=" + queryEscape(params["service"]) + "&";
  url += "scope=" + queryEscape(scope);
  net::Request req;
  req.ctx = ctx;
  req.url = url;
  // Without credentials, or for a realm that may not carry them, the token is requested
  // anonymously.
  if (creds_ && realmMayCarryCredentials(realm, ref_.registry))
    req.headers.emplace_back("Authorization", "Basic " + base::base64Encode(creds_->username + ":" + creds_->password));
  auto sent = http_.send(std::move(req));
  if (!sent) return base::fail(failed(sent.error()));
  auto& resp = *sent;
  if (resp->status() != 200) return base::fail(statusError(*resp, "token"));
  auto read = resp->readAll(1 << 20);
  if (!read) return base::fail(failed(read.error()));
  std::string token, accessToken;
  auto decoded = json::decode(*read, [&](const json::Json& j) {
    json::requireObject(j, "a token answer");
    json::readField(j, "token", token);
    json::readField(j, "access_token", accessToken);
  });
  if (!decoded) return base::failf("registry {}: the token answer of {}: {}", ref_.registry, realm, decoded.error().text());
  // Either field may carry the token; "token" wins when both are set.
  if (token.empty()) token = accessToken;
  if (token.empty()) return base::failf("token: answer without a token");
  authorization_ = "Bearer " + token;
  return {};
}

base::Result<std::unique_ptr<net::Response>> Registry::get(const base::Context& ctx, const std::string& path,
                                                           const std::string& accept) {
  // At most two requests. Only the first answer may trigger authorize, and the second is returned
  // whatever its status, so a rejected token ends as the caller's status error.
  for (int attempt = 0;; ++attempt) {
    net::Request req;
    req.ctx = ctx;
    req.url = ref_.baseURL() + "/v2/" + ref_.repository + path;
    if (!accept.empty()) req.headers.emplace_back("Accept", accept);
    if (!authorization_.empty()) req.headers.emplace_back("Authorization", authorization_);
    auto sent = http_.send(std::move(req));
    if (!sent) return base::fail(failed(sent.error()));
    auto resp = std::move(*sent);
    if (resp->status() != 401 || attempt > 0) return resp;
    auto challenge = resp->header("WWW-Authenticate").value_or("");
    resp->close();
    TESS_TRY_VOID(authorize(ctx, challenge));
  }
}

base::Result<Manifest> Registry::manifest(const base::Context& ctx, const std::string& identifier) {
  // Single manifests and indexes/lists are accepted, in both OCI and Docker forms.
  auto accept = std::string(kOciIndex) + ", " + std::string(kOciManifest) + ", " + std::string(kDockerList) + ", " +
                std::string(kDockerManifest);
  auto resp = TESS_TRY(get(ctx, "/manifests/" + identifier, accept));
  if (resp->status() != 200) return base::fail(statusError(*resp, "manifest " + identifier));
  Manifest m;
  // Manifest bodies are capped at 8 MiB.
  auto body = resp->readAll(8 << 20);
  if (!body) return base::fail(failed(body.error()));
  m.body = std::move(*body);
  received(m.body.size());
  m.digest = digestOf(m.body);
  // Only a sha256 identifier is verified; a tag has nothing to compare against.
  if (identifier.starts_with("sha256:") && identifier != m.digest)
    return base::failf("manifest {}: content has digest {}", identifier, m.digest);
  bool listsManifests = false;
  auto decoded = json::decode(m.body, [&](const json::Json& j) {
    json::requireDocument(j, "a manifest");
    json::readField(j, "mediaType", m.mediaType);
    listsManifests = j.contains("manifests");
  });
  if (!decoded) return base::failf("registry {}: manifest {}: {}", ref_.registry, identifier, decoded.error().text());
  // The media type falls back from the body's field to Content-Type without parameters ("...+json;
  // charset=utf-8" loses the charset). The last resort is the body's shape: a "manifests" field
  // means an index.
  if (m.mediaType.empty()) {
    auto ct = resp->header("Content-Type").value_or("");
    m.mediaType = ct.substr(0, ct.find(';'));
  }
  if (m.mediaType.empty()) m.mediaType = listsManifests ? kOciIndex : kOciManifest;
  return m;
}

base::Result<void> Registry::blobToFile(const base::Context& ctx, const std::string& digest, int64_t size,
                                        const std::string& path) {
  auto resp = TESS_TRY(get(ctx, "/blobs/" + digest, ""));
  if (resp->status() != 200) return base::fail(statusError(*resp, "blob " + digest));
  auto tooMuch = [&] {
    return base::failf("blob {}: registry {} sent more than the {} bytes the image declares", digest, ref_.registry,
                       size);
  };
  // A declared length above size fails before any file is created; an unparsable header is
  // ignored.
  if (auto length = resp->header("Content-Length")) {
    char* end = nullptr;
    long long declared = std::strtoll(length->c_str(), &end, 10);
    if (end != length->c_str() && declared > size) return tooMuch();
  }
  auto fd = os::createFile(path, 0644);
  if (!fd) return base::failf("create {}: {}", path, base::errnoText(fd.error()));
  archive::Sha256 hash;
  int64_t total = 0;
  std::vector<char> buf(256 << 10);
  base::Result<void> result;
  for (;;) {
    // One byte past the declared size is enough to know the answer is wrong.
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), size + 1 - total));
    auto n = resp->read(buf.data(), want);
    if (!n) {
      result = base::fail(base::wrapf(failed(n.error()), "blob {}", digest));
      break;
    }
    // A zero-byte read is the end of the answer.
    if (*n == 0) break;
    received(*n);
    hash.update(std::string_view(buf.data(), *n));
    total += static_cast<int64_t>(*n);
    if (int e = os::writeAll(fd->get(), std::string_view(buf.data(), *n))) {
      result = base::failf("write {}: {}", path, base::errnoText(e));
      break;
    }
    if (total > size) {
      result = tooMuch();
      break;
    }
  }
  *fd = os::UniqueFd();
  if (!result) return result;
  // This catches an answer that ended short of size.
  if (total != size) return base::failf("blob {}: got {} bytes, want {}", digest, total, size);
  // The digest is checked last, over exactly the bytes received.
  if (auto got = "sha256:" + hash.hexDigest(); got != digest) return base::failf("blob {}: content has digest {}", digest, got);
  return {};
}

}  // namespace tess::ocipull
