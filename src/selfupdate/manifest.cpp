/*
 * Fetches a channel's release manifest, verifies its detached signature over the raw bytes, and
 * only then decodes it into a Manifest of Artifacts. fetchManifest GETs
 * <origin>/install/<channel>.json through get, which reads the body of any status up to
 * kMaxManifestBytes. A 200 answer goes to checkSignature, which GETs the same URL with .sig
 * appended, and then to decodeManifest and the checks on version and channel. Any other status
 * becomes an error built from the body's "error" field when it has one. findArtifact and
 * statusLine serve callers choosing an archive and wording HTTP failures.
 */
#include "selfupdate/manifest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_format.h"
#include "json/json_field.h"
#include "selfupdate/release_fetch.h"
#include "selfupdate/signature.h"
#include "tessclient/client/api_error.h"

namespace tess::selfupdate {

// Reads every Artifact field by its JSON name; sha256 lands in shA256.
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

// An origin given as "a/" or "a//" still yields "a/install/stable.json" with a single slash.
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

namespace {

struct Answer {
  int status;
  std::string body;
};

// The answer to a GET of url; a failure to send it is worded by `asking`, one to
// read the answer by `reading`.
base::Result<Answer> get(const base::Context& ctx, const net::HttpClient& http, std::string url,
                         const std::string& asking, const std::string& reading) {
  net::Request req;
  req.ctx = ctx;
  req.url = std::move(url);
  req.headers = {{"Accept", "application/json"}};
  auto sent = fetchRelease(ctx, http, req);
  if (!sent) return base::fail(base::wrap(sent.error(), asking));
  net::Response& resp = **sent;
  auto body = resp.readAll(kMaxManifestBytes);
  resp.close();
  if (!body) return base::fail(base::wrap(body.error(), reading));
  // The status is returned whatever it is, so callers can read an error body from a non-200
  // answer.
  return Answer{resp.status(), std::move(*body)};
}

// The manifest's bytes are what was signed, so they are checked before anything
// reads them.
base::Result<void> checkSignature(const base::Context& ctx, const net::HttpClient& http, const std::string& url,
                                  const std::string& origin, const std::string& channel, std::string_view manifest,
                                  std::string_view publicKeyPEM) {
  auto sig = TESS_TRY(get(ctx, http, url + ".sig",
                          fmt::format("asking {} for the signature of the {} manifest", origin, channel),
                          fmt::format("reading the signature of the {} manifest", channel)));
  // A missing signature is a refusal, not a skip.
  if (sig.status != 200)
    return base::failf("{} publishes the {} manifest without a signature ({} answers {}) \u2014 tess installs only "
                       "builds whose manifest is signed with its release key",
                       origin, channel, url + ".sig", statusLine(sig.status));
  if (auto ok = verifySignature(manifest, sig.body, publicKeyPEM); !ok)
    return base::failf("the {} manifest from {} is not signed with tess's release key ({}) \u2014 it is refused, "
                       "whoever sent it",
                       channel, origin, ok.error().text());
  return {};
}

}  // namespace

base::Result<Manifest> fetchManifest(const base::Context& ctx, const net::HttpClient& http, const std::string& origin,
                                     const std::string& channel, std::string_view publicKeyPEM) {
  std::string url = trimTrailingSlashes(origin) + "/install/" + channel + ".json";
  auto answer = TESS_TRY(get(ctx, http, url, fmt::format("asking {} what is on the {} channel", origin, channel),
                             fmt::format("reading the {} manifest", channel)));
  const std::string& body = answer.body;
  if (answer.status == 200) {
    // The signature is checked before decodeManifest sees the body, so an unsigned body is never
    // parsed.
    TESS_TRY_VOID(checkSignature(ctx, http, url, origin, channel, body, publicKeyPEM));
    auto m = decodeManifest(body);
    if (!m) return base::fail(base::wrapf(m.error(), "the {} manifest is not JSON", channel));
    if (m->version.empty()) return base::failf("the {} manifest names no version", channel);
    // Signed manifests of either channel are genuine; the one asked for is the one used.
    if (m->channel != channel)
      return base::failf("the {} manifest from {} is signed for the {} channel \u2014 it is refused", channel, origin,
                         base::quote(m->channel));
    return m;
  }
  std::string said;
  // Only a decoded JSON object with a non-empty "error" field supplies the message; otherwise a
  // 404 and any other status get their own wording.
  auto explained = json::decode(body, [&](const json::Json& j) {
    if (j.is_object()) json::readField(j, "error", said);
  });
  if (explained && !said.empty()) return base::failf("{} ({})", said, statusLine(answer.status));
  if (answer.status == 404) return base::failf("{} has no {} channel manifest ({})", origin, channel, statusLine(404));
  return base::failf("{} did not give the {} channel manifest ({})", origin, channel, statusLine(answer.status));
}

// The first artifact matching both os and arch, or null; the pointer aims into m.artifacts and
// lives only as long as m.
const Artifact* findArtifact(const Manifest& m, std::string_view os, std::string_view arch) {
  for (const Artifact& a : m.artifacts)
    if (a.os == os && a.arch == arch) return &a;
  return nullptr;
}

std::string statusLine(int status) {
  std::string_view text = client::statusText(status);
  // When client::statusText gives nothing, a status of 599 reads "599 status code 599".
  return text.empty() ? fmt::format("{} status code {}", status, status) : fmt::format("{} {}", status, text);
}

}  // namespace tess::selfupdate
