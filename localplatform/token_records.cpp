/*
 * Mints API tokens. It checks the request, makes a random secret and id, and stores two things.
 * The secret's hash goes into the authentication table through `State::putToken`, then a second
 * `write` adds the owner-visible record under "apiTokens". The same `write` copies any expiry, as
 * Unix seconds, onto the hash entry, where `tokenOwner` checks it. Every error carries an
 * `HTTPStatus` payload that the handlers turn into the response code.
 */
#include "localplatform/token_records.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace tess::localplatform {

namespace {

std::string rfc3339(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

base::Error withStatus(int code, std::string text) {
  return base::Error::withPayload(HTTPStatus{code}, std::move(text));
}

// A user who is not a member gets the same 404 as for an organization that does not exist.
bool isMember(const Json& doc, const std::string& username, const std::string& org) {
  for (auto& m : doc.value("memberships", Json::array()))
    if (m.value("username", "") == username && m.value("organization", "") == org) return true;
  return false;
}

}  // namespace

std::string nowRFC3339() { return rfc3339(std::chrono::system_clock::now()); }

base::Result<Json> mintToken(State& s, const TokenRequest& req) {
  if (req.label.empty()) return base::fail(withStatus(400, "a token needs a label"));
  // `unscoped` must be true exactly when neither an organization nor an application is given. For
  // example, `unscoped` true with an organization, or false with neither, is refused.
  if (req.unscoped == (!req.organization.empty() || !req.application.empty()))
    return base::fail(
        withStatus(400, "token scope must be exactly one of: application, organization, or unscoped"));
  if (req.ttlDays < 0) return base::fail(withStatus(400, "ttl_days must not be negative"));
  if (!req.organization.empty() &&
      !s.read([&](const Json& doc) { return isMember(doc, req.username, req.organization); }))
    return base::fail(withStatus(404, fmt::format("organization \"{}\" not found", req.organization)));

  // 24 random bytes give 48 hex characters after the prefix; the id gets 12.
  std::string secret = "tess_" + randomHex(24);
  std::string id = "tok_" + randomHex(6);
  auto now = std::chrono::system_clock::now();
  Json record = {{"id", id}, {"label", req.label}, {"preview", secret.substr(secret.size() - 4)}};
  if (!req.organization.empty()) record["organization"] = req.organization;
  if (!req.application.empty()) record["application"] = req.application;
  record["createdAt"] = rfc3339(now);
  std::optional<int64_t> expiresUnix;
  // 0 means no expiry. For example, 30 days adds 720 hours to now.
  if (req.ttlDays > 0) {
    auto expires = now + std::chrono::hours(24) * req.ttlDays;
    record["expiresAt"] = rfc3339(expires);
    expiresUnix = std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch()).count();
  }

  // If saving the hash fails, no "apiTokens" record has been written yet.
  if (auto r = s.putToken(id, secret, req.username, req.label); !r)
    return base::fail(withStatus(500, r.error().text()));
  auto saved = s.write([&](Json& doc) {
    Json stored = record;
    stored["username"] = req.username;
    doc["apiTokens"].push_back(stored);
    if (expiresUnix)
      for (auto& t : doc["tokens"])
        if (t.value("id", "") == id) t["expiresUnix"] = *expiresUnix;
  });
  if (!saved) return base::fail(withStatus(500, saved.error().text()));
  // The secret goes only into the returned copy, never into a stored record.
  record["token"] = secret;
  return record;
}

}  // namespace tess::localplatform
