#include "tessclient/client/tokens.h"

#include <nlohmann/json.hpp>

#include "net/body.h"

namespace tess::client {

std::string Token::Scope() const {
  if (Application) return "app:" + *Application;
  if (Organization) return "org:" + *Organization;
  return "unscoped";
}

void from_json(const Json& j, Token& v) {
  requireObject(j, "token");
  readField(j, "id", v.ID);
  readField(j, "label", v.Label);
  readField(j, "preview", v.Preview);
  readField(j, "organization", v.Organization);
  readField(j, "application", v.Application);
  readField(j, "createdAt", v.CreatedAt);
  readField(j, "lastUsedAt", v.LastUsedAt);
  readField(j, "expiresAt", v.ExpiresAt);
  readField(j, "revokedAt", v.RevokedAt);
}

void to_json(Json& j, const Token& v) {
  j = Json{{"id", v.ID},
           {"label", v.Label},
           {"preview", v.Preview},
           {"organization", orNull(v.Organization)},
           {"application", orNull(v.Application)},
           {"createdAt", v.CreatedAt},
           {"lastUsedAt", orNull(v.LastUsedAt)},
           {"expiresAt", orNull(v.ExpiresAt)},
           {"revokedAt", orNull(v.RevokedAt)}};
}

void from_json(const Json& j, MintedToken& v) {
  from_json(j, static_cast<Token&>(v));
  readField(j, "token", v.Secret);
}

void from_json(const Json& j, TokenRevocation& v) {
  requireObject(j, "token revocation");
  readField(j, "revoked", v.Revoked);
}

namespace {
struct TokenList {
  std::vector<Token> tokens;
};
void from_json(const Json& j, TokenList& v) {
  requireObject(j, "token list");
  readField(j, "tokens", v.tokens);
}
}  // namespace

base::Result<std::vector<Token>> ListTokens(const Client& cl, const base::Context& ctx) {
  TokenList list;
  TESS_TRY_VOID(cl.Do(TESS_TRY(cl.NewRequest(ctx, "GET", "/cli/tokens")), list));
  return std::move(list.tokens);
}

base::Result<MintedToken> CreateToken(const Client& cl, const base::Context& ctx, const std::string& label,
                                      int ttlDays, const std::string& organization,
                                      const std::string& application, bool unscoped) {
  if (unscoped != (organization.empty() && application.empty()))
    return base::failf("token scope must be exactly one of: application, organization, or unscoped");
  nlohmann::ordered_json body = {{"label", label}};
  if (!organization.empty()) body["organization"] = organization;
  if (!application.empty()) body["application"] = application;
  if (unscoped) body["unscoped"] = true;
  if (ttlDays != 0) body["ttl_days"] = ttlDays;
  auto req = TESS_TRY(cl.NewRequest(ctx, "POST", "/cli/tokens", net::stringBody(body.dump())));
  net::setHeader(req.headers, "Content-Type", "application/json");
  MintedToken minted;
  TESS_TRY_VOID(cl.Do(std::move(req), minted));
  return minted;
}

base::Result<TokenRevocation> RevokeToken(const Client& cl, const base::Context& ctx, const std::string& id) {
  TokenRevocation r;
  TESS_TRY_VOID(cl.Do(TESS_TRY(cl.NewRequest(ctx, "DELETE", "/cli/tokens/" + pathEscape(id))), r));
  return r;
}

}  // namespace tess::client
