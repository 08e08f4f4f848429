// The account's own API tokens: mint, list, revoke.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/client.h"

namespace tess::client {

struct Token {
  std::string ID;
  std::string Label;
  std::string Preview;  // the secret's last four characters
  std::optional<std::string> Organization;
  std::optional<std::string> Application;
  std::string CreatedAt;
  std::optional<std::string> LastUsedAt;
  std::optional<std::string> ExpiresAt;
  std::optional<std::string> RevokedAt;  // present: revoked

  // "app:NAME", "org:NAME" or "unscoped".
  std::string Scope() const;
};

struct MintedToken : Token {
  std::string Secret;  // the bearer token itself, shown once
};

struct TokenRevocation {
  std::string Revoked;
};

void from_json(const Json& j, Token& v);
void from_json(const Json& j, MintedToken& v);
void from_json(const Json& j, TokenRevocation& v);
void to_json(Json& j, const Token& v);

// GET /cli/tokens
base::Result<std::vector<Token>> ListTokens(const Client& cl, const base::Context& ctx);

// POST /cli/tokens. Fails before sending unless the scope is exactly one shape:
// unscoped alone, or an organization and/or application. ttlDays 0: no expiry.
base::Result<MintedToken> CreateToken(const Client& cl, const base::Context& ctx, const std::string& label,
                                      int ttlDays, const std::string& organization,
                                      const std::string& application, bool unscoped);

// DELETE /cli/tokens/{id}
base::Result<TokenRevocation> RevokeToken(const Client& cl, const base::Context& ctx, const std::string& id);

}  // namespace tess::client
