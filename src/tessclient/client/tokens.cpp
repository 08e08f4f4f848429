#include "tessclient/client/tokens.h"

#include <nlohmann/json.hpp>

#include "net/body.h"
#include "tessclient/client/answer_check.h"
#include "tessclient/client/client_decode.h"

namespace tess::client {

std::string Token::scope() const {
  if (application) return "app:" + *application;
  if (organization) return "org:" + *organization;
  return "unscoped";
}

void from_json(const Json& j, Token& v) {
  requireObject(j, "token");
  readField(j, "id", v.id);
  readField(j, "label", v.label);
  readField(j, "preview", v.preview);
  readField(j, "organization", v.organization);
  readField(j, "application", v.application);
  readField(j, "createdAt", v.createdAt);
  readField(j, "lastUsedAt", v.lastUsedAt);
  readField(j, "expiresAt", v.expiresAt);
  readField(j, "revokedAt", v.revokedAt);
}

void to_json(Json& j, const Token& v) {
  j = Json{{"id", v.id},
           {"label", v.label},
           {"preview", v.preview},
           {"organization", orNull(v.organization)},
           {"application", orNull(v.application)},
           {"createdAt", v.createdAt},
           {"lastUsedAt", orNull(v.lastUsedAt)},
           {"expiresAt", orNull(v.expiresAt)},
           {"revokedAt", orNull(v.revokedAt)}};
}

void from_json(const Json& j, MintedToken& v) {
  from_json(j, static_cast<Token&>(v));
  readField(j, "token", v.secret);
}

void from_json(const Json& j, TokenRevocation& v) {
  requireObject(j, "token revocation");
  readField(j, "revoked", v.revoked);
}

namespace {
struct TokenList {
  std::optional<std::vector<Token>> tokens;
};
void from_json(const Json& j, TokenList& v) {
  requireObject(j, "token list");
  readField(j, "tokens", v.tokens);
}
}  // namespace

base::Result<std::vector<Token>> listTokens(const base::Context& ctx, const Client& cl) {
  TokenList list;
  TESS_TRY_VOID(cl.send(TESS_TRY(cl.newRequest(ctx, "GET", "/cli/tokens")), list));
  if (!list.tokens) return base::fail(missingField("GET", "/cli/tokens", "tokens"));
  for (auto& t : *list.tokens)
    if (t.id.empty()) return base::fail(missingField("GET", "/cli/tokens", "id"));
  return std::move(*list.tokens);
}

base::Result<MintedToken> createToken(const base::Context& ctx, const Client& cl, const std::string& label,
                                      int ttlDays, const std::string& organization,
                                      const std::string& application, bool unscoped) {
  if (unscoped != (organization.empty() && application.empty()))
    return base::failf("token scope must be exactly one of: application, organization, or unscoped");
  nlohmann::ordered_json body = {{"label", label}};
  if (!organization.empty()) body["organization"] = organization;
  if (!application.empty()) body["application"] = application;
  if (unscoped) body["unscoped"] = true;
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
  if (r.revoked.empty()) return base::fail(missingField("DELETE", path, "revoked"));
  return r;
}

}  // namespace tess::client
