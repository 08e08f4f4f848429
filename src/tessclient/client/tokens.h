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
  std::string id;
  std::string label;
  std::string preview;  // the secret's last four characters
  std::optional<std::string> organization;
  std::optional<std::string> application;
  std::string createdAt;
  std::optional<std::string> lastUsedAt;
  std::optional<std::string> expiresAt;
  std::optional<std::string> revokedAt;  // present: revoked

  // "app:NAME", "org:NAME" or "unscoped".
  std::string scope() const;
};

struct MintedToken : Token {
  std::string secret;  // the bearer token itself, shown once
};

struct TokenRevocation {
  std::string revoked;
};

void from_json(const json::Json& j, Token& v);
void from_json(const json::Json& j, MintedToken& v);
void from_json(const json::Json& j, TokenRevocation& v);
void to_json(json::Json& j, const Token& v);

// GET /cli/tokens
base::Result<std::vector<Token>> listTokens(const base::Context& ctx, const Client& cl);

// POST /cli/tokens. Fails before sending unless the scope is exactly one shape:
// unscoped alone, or an organization and/or application. ttlDays 0: no expiry.
base::Result<MintedToken> createToken(const base::Context& ctx, const Client& cl, const std::string& label,
                                      int ttlDays, const std::string& organization,
                                      const std::string& application, bool unscoped);

// DELETE /cli/tokens/{id}
base::Result<TokenRevocation> revokeToken(const base::Context& ctx, const Client& cl, const std::string& id);

}  // namespace tess::client
