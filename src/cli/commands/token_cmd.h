// `tess token`: mint, list, revoke and rotate the account's API tokens.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "tessclient/client/client.h"
#include "tessclient/client/tokens.h"

namespace tess::cli {

class Environment;

struct TokenScope {
  std::string organization;
  std::string application;
  bool unscoped = false;
  std::string note;  // a reminder that the token could have been narrower
};

// As narrow as the working directory allows; never silently the broadest. appFlag is
// --app when given.
base::Result<TokenScope> resolveTokenScope(const Environment& env, const std::optional<std::string>& appFlag,
                                           bool organization, bool unscoped);
std::string widerThanNecessaryNote(const std::string& application, const std::string& organization,
                                   std::string_view flag);

// By id (revoked or not), else by the label of exactly one live token.
base::Result<client::Token> findToken(const base::Context& ctx, const Environment& env, const client::Client& cl,
                                      const std::string& ref);
// The tokens the platform lists for a secret: the same last four characters, and
// the label the platform says the secret carries. It knows its tokens by id only.
struct TokensOfSecret {
  std::string label;     // what the platform calls the secret
  std::string lastFour;  // the secret's last four characters (all of a shorter one)
  std::vector<client::Token> tokens;
};
base::Result<TokensOfSecret> tokensOfSecret(const base::Context& ctx, const client::Client& cl,
                                            const std::string& secret);
// Whether id names the token this command authenticates with (its last four
// characters and its label match); false when the platform cannot say.
bool tokenInUse(const base::Context& ctx, Environment& env, const client::Client& cl, const std::string& id);
void printTokens(std::ostream& out, const std::vector<client::Token>& tokens);
// The platform's own words for a failed token call, or a plain "too old" message.
base::Error explainTokenFailure(const Environment& env, const base::Error& err, std::string_view action);

}  // namespace tess::cli
