// `tess logout`: forgets the token `tess login` stored for the endpoint in effect (or
// every endpoint), and with --revoke withdraws it on the platform first, so that a
// copy left elsewhere stops working too.
#include <fmt/format.h>

#include "base/text_format.h"
#include "cli/commands/commands.h"
#include "cli/commands/token_cmd.h"
#include "cli/framework/command.h"
#include "cli/framework/environment.h"
#include "tessclient/client/account.h"
#include "tessclient/client/tokens.h"
#include "tessclient/config/credentials.h"

namespace tess::cli {

namespace {

// all targets every stored endpoint; revoke withdraws each token on the platform before forgetting
// it.
struct LogoutOptions {
  bool all = false;
  bool revoke = false;
};

// The credential store is checked with checkEncrypted before the token is sent. Among the
// platform's tokens matching this secret, the first one not yet revoked is revoked and its revoked
// value returned. If none is live, the failure names the label and last four characters.
base::Result<std::string> revokeStoredToken(const base::Context& ctx, const std::string& endpoint,
                                            const std::string& token) {
  TESS_TRY_VOID(checkEncrypted(endpoint, "the credential store"));
  client::Client cl(endpoint, token);
  auto found = TESS_TRY(tokensOfSecret(ctx, cl, token));
  for (auto& t : found.tokens) {
    if (t.revokedAt) continue;
    auto revoked = TESS_TRY(client::revokeToken(ctx, cl, t.id));
    return revoked.revoked;
  }
  return base::failf("the platform lists no live token labelled {} ending in {}", base::quote(found.label),
                     found.lastFour);
}

// A token the platform already refuses is as good as revoked.
bool tokenAlreadyRejected(const base::Error& err) {
  auto* api = err.find<client::APIError>();
  return api && api->status == 401;
}

// Targets pair the key as stored with the endpoint as shown. With --all, stored keys serve as
// both. Otherwise the normalised key is used and the endpoint is shown as the user gave it, and
// only when a token is stored for it.
base::Result<void> runLogout(const base::Context& ctx, const LogoutOptions& o, Environment& env) {
  const GlobalOptions& g = env.options;
  auto store = TESS_TRY(client::config::load());
  std::string path = TESS_TRY(client::config::credentialsPath());
  auto& out = *env.io.out;

  // Endpoint as stored, and as the user will recognise it.
  std::vector<std::pair<std::string, std::string>> targets;
  if (o.all) {
    for (auto& [endpoint, token] : store.tokens) targets.emplace_back(endpoint, endpoint);
  } else if (!store.token(g.endpoint).empty()) {
    targets.emplace_back(client::config::normalise(g.endpoint), g.endpoint);
  }
  // The endpoint in effect may be one the project file chose.
  if (o.revoke && !o.all && !targets.empty()) TESS_TRY_VOID(checkTokenDestination(g, "credential store"));
  // With nothing stored, this message is printed and the loop does nothing, but the note at the
  // end still runs.
  if (targets.empty()) {
    out << (o.all ? fmt::format("No tokens stored ({})\n", path)
                  : fmt::format("No token stored for {} ({})\n", g.endpoint, path))
        << std::flush;
  }

  for (auto& [key, shown] : targets) {
    std::string revokedNote;
    if (o.revoke) {
      // A failure other than a 401 returns before the token is removed, so it stays stored. With
      // --all, tokens removed earlier in the loop stay removed.
      auto revoked = revokeStoredToken(ctx, key, store.tokens.at(key));
      if (revoked) {
        revokedNote = fmt::format(" and revoked it ({}) on the platform", *revoked);
      } else if (tokenAlreadyRejected(revoked.error())) {
        revokedNote = "; the platform already refused it";
      } else {
        return base::fail(base::Error::withCause(
            fmt::format("could not revoke the token stored for {}: {} \u2014 it is still stored; run `tess logout "
                        "--revoke` again, or `tess logout` to only forget it",
                        shown, revoked.error().text()),
            revoked.error()));
      }
    }
    // The token is removed only after any revocation succeeded or was found unnecessary.
    TESS_TRY_VOID(store.removeToken(key));
    out << fmt::format("Removed the token for {} from {}{}\n", shown, path, revokedNote) << std::flush;
  }

  // What is not stored is not forgotten: say which token commands still use.
  Resolved left = resolveToken(g);
  if (!left.value.empty() && left.source != "credential store")
    *env.io.err << fmt::format("note: commands still use the token from {}\n", tokenOrigin(left.source))
                << std::flush;
  return {};
}

}  // namespace

std::unique_ptr<Command> newLogoutCmd(Environment& env) {
  // The options are shared with the run lambda so the parsed flags outlive this function.
  auto o = std::make_shared<LogoutOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "logout";
  cmd->shortHelp = "Remove the stored API token for the platform endpoint";
  cmd->longHelp =
      "Remove the token `tess login` stored for the current endpoint, or with --all\n"
      "the tokens of every endpoint. With --revoke each one is also revoked on the\n"
      "platform first, so that a copy of it left elsewhere stops working too.\n\n"
      "A token given with --token, $TESS_TOKEN or `token:` in .tess.yml is not\n"
      "stored, and logout leaves it where it is.";
  cmd->args = noArgs();
  cmd->flags().boolVar(&o->all, "all", 0, false, "remove the stored tokens of every endpoint");
  cmd->flags().boolVar(&o->revoke, "revoke", 0, false, "revoke each token on the platform before removing it");
  cmd->run = [o, &env](Command& self, const std::vector<std::string>&) {
    return runLogout(self.context(), *o, env);
  };
  return cmd;
}

}  // namespace tess::cli
