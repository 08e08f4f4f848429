/*
 * Decodes token records and wraps the three token endpoints, checking each answer for the fields
 * callers depend on and failing with missingField when one is absent. createToken checks the
 * requested scope before building any request, and the minted answer reuses the Token reader plus
 * the secret.
 */
#include "tessclient/client/tokens.h"

#include <nlohmann/json.hpp>

#include "net/body.h"
#include "tessclient/client/answer_check.h"
#include "tessclient/client/client_decode.h"

namespace tess::client {

// An application wins over an organization when both are set; with neither, the token reports
// itself as unscoped.
std::string Token::scope() const {
  if (application) return "app:" + *application;
  if (organization) return "org:" + *organization;
  return "unscoped";
}

void from_json(const json::Json& j, Token& v) {
  json::requireObject(j, "token");
  json::readField(j, "id", v.id);
  json::readField(j, "label", v.label);
  json::readField(j, "preview", v.preview);
  json::readField(j, "organization", v.organization);
  json::readField(j, "application", v.application);
  json::readField(j, "createdAt", v.createdAt);
  json::readField(j, "lastUsedAt", v.lastUsedAt);
  json::readField(j, "expiresAt", v.expiresAt);
  json::readField(j, "revokedAt", v.revokedAt);
}

void to_json(json::Json& j, const Token& v) {
  j = json::Json{{"id", v.id},
           {"label", v.label},
           {"preview", v.preview},
           {"organization", json::orNull(v.organization)},
           {"application", json::orNull(v.application)},
           {"createdAt", v.createdAt},
           {"lastUsedAt", json::orNull(v.lastUsedAt)},
           {"expiresAt", json::orNull(v.expiresAt)},
           {"revokedAt", json::orNull(v.revokedAt)}};
}

void from_json(const json::Json& j, MintedToken& v) {
  // The secret is read from the "token" key; the rest is read as a plain Token, including its
  // object check.
  from_json(j, static_cast<Token&>(v));
  json::readField(j, "token", v.secret);
}

void from_json(const json::Json& j, TokenRevocation& v) {
  json::requireObject(j, "token revocation");
  json::readField(j, "revoked", v.revoked);
}

namespace {
struct TokenList {
  // Optional, so an answer that leaves out "tokens" can be told apart from an empty list.
  std::optional<std::vector<Token>> tokens;
};
void from_json(const json::Json& j, TokenList& v) {
  json::requireObject(j, "token list");
  json::readField(j, "tokens", v.tokens);
}
}  // namespace

base::Result<std::vector<Token>> listTokens(const base::Context& ctx, const Client& cl) {
  TokenList list;
  TESS_TRY_VOID(cl.send(TESS_TRY(cl.newRequest(ctx, "GET", "/cli/tokens")), list));
  // Every listed token must carry an id, which revokeToken needs; a single one without it fails
  // the whole list.
  if (!list.tokens) return base::fail(missingField("GET", "/cli/tokens", "tokens"));
  for (auto& t : *list.tokens)
    if (t.id.empty()) return base::fail(missingField("GET", "/cli/tokens", "id"));
  return std::move(*list.tokens);
}

base::Result<MintedToken> createToken(const base::Context& ctx, const Client& cl, const std::string& label,
                                      int ttlDays, const std::string& organization,
                                      const std::string& application, bool unscoped) {
  // Fails unless unscoped is set exactly when both names are empty. Example: unscoped with
  // organization "acme" fails, organization "acme" with application "shop" passes, and nothing at
  // all fails.
  if (unscoped != (organization.empty() && application.empty()))
    return base::failf("token scope must be exactly one of: application, organization, or unscoped");
  // ordered_json keeps insertion order, so the body lists label, then the scope, then ttl_days.
  nlohmann::ordered_json body = {{"label", label}};
  if (!organization.empty()) body["organization"] = organization;
  if (!application.empty()) body["application"] = application;
  if (unscoped) body["unscoped"] = true;
  // A ttl of 0 leaves ttl_days out of the body entirely.
  if (ttlDays != 0) body["ttl_days"] = ttlDays;
  auto req = TESS_TRY(cl.newRequest(ctx, "POST", "/cli/tokens", net::stringBody(body.dump())));
  net::setHeader(req.headers, "Content-Type", "application/json");
  MintedToken minted;
  TESS_TRY_VOID(cl.send(std::move(req), minted));
  // Without its secret the token is useless to the user; without its id it cannot be
  // revoked again.
  if (minted.secret.empty()) return base::fail(missingField("POST", "/cli/tokens", "token"));
  if (minted.id.empty()) return base::fail(missingField("POST", "/cli/tokens", "id"));
  return minted;
}

base::Result<TokenRevocation> revokeToken(const base::Context& ctx, const Client& cl, const std::string& id) {
  TokenRevocation r;
  std::string path = "/cli/tokens/" + pathEscape(id);
  TESS_TRY_VOID(cl.send(TESS_TRY(cl.newRequest(ctx, "DELETE", path)), r));
  // An answer whose "revoked" is empty or absent counts as a failure even though the request
  // itself succeeded.
  if (r.revoked.empty()) return base::fail(missingField("DELETE", path, "revoked"));
  return r;
}

}  // namespace tess::client
