#include "cli/commands/token_cmd.h"

#include <fmt/format.h>

#include "base/column_writer.h"
#include "base/text_format.h"
#include "base/trim_space.h"
#include "cli/framework/command.h"
#include "cli/commands/commands.h"
#include "cli/framework/json_output.h"
#include "cli/commands/login_cmd.h"
#include "cli/commands/options.h"
#include "cli/commands/resolve.h"
#include "cli/commands/root.h"
#include "tessclient/client/account.h"

namespace tess::cli {

namespace {


struct CreateOptions {
  std::string label;
  int ttlDays = 0;
  std::string app;
  bool organization = false;
  bool unscoped = false;
};

// The secret alone on standard output, so that it can be piped; the rest on
// standard error.
void printMinted(Command& cmd, const client::MintedToken& minted, const std::string& note) {
  *cmd.io().out << minted.secret << "\n" << std::flush;
  auto& err = *cmd.io().err;
  err << "This is the only time the token is shown. Store it now.\n";
  err << fmt::format("label: {}, scope: {}\n", minted.label, minted.scope());
  if (!note.empty()) err << note << "\n";
  err << std::flush;
}

std::unique_ptr<Command> newTokenCreateCmd() {
  auto opts = std::make_shared<CreateOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "create";
  cmd->shortHelp = "Mint a new API token";
  cmd->longHelp =
      "Mint a token, scoped as narrow as it can be for the application `tess` is\n"
      "working against: an application, from --app or `app:` in .tess.yml (unlike\n"
      "`tess deploy`, never guessed from the directory name \u2014 a guessed slug that\n"
      "isn't a real application would just 404, worse than asking outright);\n"
      "failing that, --org/`org:` in .tess.yml, if either names one; failing\n"
      "that, --unscoped is required \u2014 there is no silent fallback to the\n"
      "broadest shape a token can take.\n\n"
      "--organization forces an organization-wide token even when an\n"
      "application would otherwise have been detected \u2014 for a token\n"
      "deliberately handed to more than one application's CI. Asking for\n"
      "something wider than what was actually resolvable prints a reminder\n"
      "that it could have been scoped narrower.";
  cmd->args = noArgs();
  auto& f = cmd->flags();
  f.stringVar(&opts->label, "label", 0, "", "a name for the token (default: this machine's hostname)");
  f.intVar(&opts->ttlDays, "ttl-days", 0, 0, "days until the token expires (default: no expiry)");
  f.stringVar(&opts->app, "app", 0, "",
              "application slug to scope to (default: the same resolution `tess deploy` uses for --app)");
  f.boolVar(&opts->organization, "organization", 0, false,
            "scope to the whole organization (named by --org) instead of one application");
  f.boolVar(&opts->unscoped, "unscoped", 0, false,
            "reach every organization the account belongs to \u2014 the broadest shape, opt-in only");
  cmd->run = [opts](Command& self, const std::vector<std::string>&) -> base::Result<void> {
    auto cl = TESS_TRY(tokenClient());
    std::string label = opts->label.empty() ? suggestedTokenLabel() : opts->label;
    if (label.empty()) return base::failf("no --label given, and no hostname to suggest one from");
    auto scope = TESS_TRY(resolveTokenScope(self, opts->app, opts->organization, opts->unscoped));
    auto minted = client::createToken(self.context(), cl, label, opts->ttlDays, scope.organization,
                                      scope.application, scope.unscoped);
    if (!minted) return base::fail(explainTokenFailure(minted.error(), "mint a token"));
    printMinted(self, *minted, scope.note);
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newTokenListCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->use = "list";
  cmd->aliases = {"ls"};
  cmd->shortHelp = "List your API tokens";
  cmd->longHelp = "Print every token reachable by the credential this command runs as, revoked ones included.";
  cmd->args = noArgs();
  auto json = std::make_shared<bool>(false);
  addJSONFlag(*cmd, json.get());
  cmd->run = [json](Command& self, const std::vector<std::string>&) -> base::Result<void> {
    auto cl = TESS_TRY(tokenClient());
    auto tokens = client::listTokens(self.context(), cl);
    if (!tokens) return base::fail(explainTokenFailure(tokens.error(), "list tokens"));
    if (*json) {
      printJSON(*self.io().out, *tokens);
      return {};
    }
    if (tokens->empty()) {
      *self.io().out << fmt::format("No tokens on {}\n", globalOptions().endpoint) << std::flush;
      return {};
    }
    printTokens(*self.io().out, *tokens);
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newTokenRevokeCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->use = "revoke <id>";
  cmd->shortHelp = "Revoke a token by id";
  cmd->longHelp =
      "Revoke one of your tokens by id \u2014 see `tess token list`. Revoking the\n"
      "token this command is currently authenticating with is refused unless\n"
      "--yes is also given, since that would lock this box out.";
  cmd->args = exactArgs(1);
  cmd->run = [](Command& self, const std::vector<std::string>& args) -> base::Result<void> {
    auto cl = TESS_TRY(tokenClient());
    TESS_TRY_VOID(guardAgainstSelfRevoke(self, cl, args[0]));
    auto revoked = client::revokeToken(self.context(), cl, args[0]);
    if (!revoked) return base::fail(explainTokenFailure(revoked.error(), "revoke a token"));
    *self.io().out << fmt::format("Revoked {}\n", revoked->revoked) << std::flush;
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newTokenRotateCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->use = "rotate <id>";
  cmd->shortHelp = "Mint a replacement for a token, in its own scope, then revoke the old one";
  cmd->longHelp =
      "Look up the scope of an existing token, mint a fresh one carrying the\n"
      "same scope and label, then revoke the old id \u2014 in that order, so a\n"
      "failure partway through never leaves you with zero working tokens.";
  cmd->args = exactArgs(1);
  cmd->run = [](Command& self, const std::vector<std::string>& args) -> base::Result<void> {
    auto cl = TESS_TRY(tokenClient());
    auto old = TESS_TRY(findToken(self, cl, args[0]));
    std::string org, app;
    bool unscoped = false;
    if (old.application) {
      app = *old.application;
      org = old.organization.value_or("");
    } else if (old.organization) {
      org = *old.organization;
    } else {
      unscoped = true;
    }
    auto minted = client::createToken(self.context(), cl, old.label, 0, org, app, unscoped);
    if (!minted) return base::fail(explainTokenFailure(minted.error(), "mint the replacement token"));
    if (auto r = client::revokeToken(self.context(), cl, old.id); !r)
      return base::fail(base::Error::withCause(
          fmt::format("minted the replacement but could not revoke {}: {} (revoke it by hand with `tess token "
                      "revoke {}`)",
                      old.id, r.error().text(), old.id),
          r.error()));
    printMinted(self, *minted, "");
    return {};
  };
  return cmd;
}

}  // namespace

base::Result<client::Client> tokenClient() {
  auto token = resolveToken();
  if (token.value.empty()) return base::fail(base::Error(kNoTokenMessage));
  return client::Client(globalOptions().endpoint, token.value);
}

std::string widerThanNecessaryNote(const std::string& application, const std::string& organization,
                                   std::string_view flag) {
  if (!application.empty())
    return fmt::format(
        "note: application {} was detected here \u2014 scope narrower next time with `tess token create --app {}` "
        "instead of {}",
        base::quote(application), application, flag);
  if (!organization.empty() && flag == "--unscoped")
    return fmt::format(
        "note: organization {} was detected here \u2014 scope narrower next time with `tess token create "
        "--organization` instead of --unscoped",
        base::quote(organization));
  return "";
}

base::Result<TokenScope> resolveTokenScope(Command& cmd, const std::string& app, bool organization, bool unscoped) {
  const GlobalOptions& o = globalOptions();
  // Never the directory's name: a guessed slug that is no application would only 404.
  std::string detected = cmd.changed("app") ? app : o.project.app;
  const std::string& org = o.org;
  if (unscoped) {
    if (organization) return base::failf("--unscoped and --organization are mutually exclusive");
    return TokenScope{"", "", true, widerThanNecessaryNote(detected, org, "--unscoped")};
  }
  if (organization) {
    if (org.empty()) return base::failf("--organization needs an organization: pass --org");
    return TokenScope{org, "", false, widerThanNecessaryNote(detected, "", "--organization")};
  }
  if (!detected.empty()) return TokenScope{org, detected, false, ""};
  if (!org.empty()) return TokenScope{org, "", false, ""};
  return base::failf("nothing to scope this token to here: pass --app, --org, or --unscoped explicitly");
}

base::Result<client::Token> findToken(Command& cmd, const client::Client& cl, const std::string& ref) {
  auto tokens = client::listTokens(cmd.context(), cl);
  if (!tokens) return base::fail(explainTokenFailure(tokens.error(), "look up the token"));
  for (auto& t : *tokens)
    if (t.id == ref) return t;
  std::vector<const client::Token*> live;
  for (auto& t : *tokens)
    if (t.label == ref && !t.revokedAt) live.push_back(&t);
  if (live.size() == 1) return *live.front();
  if (live.size() > 1)
    return base::failf("{} matches more than one live token; use its id instead \u2014 see `tess token list`",
                       base::quote(ref));
  return base::failf("no token {} \u2014 see `tess token list`", base::quote(ref));
}

base::Result<void> guardAgainstSelfRevoke(Command& cmd, const client::Client& cl, const std::string& id) {
  if (globalOptions().yes) return {};
  std::string inUse = resolveToken().value;
  if (inUse.size() <= 3) return {};
  auto me = client::me(cmd.context(), cl);
  if (!me) return {};
  auto tokens = client::listTokens(cmd.context(), cl);
  if (!tokens) return {};
  std::string lastFour = inUse.substr(inUse.size() - 4);
  for (auto& t : *tokens) {
    if (t.id == id && t.preview.size() == 4 && t.preview == lastFour && t.label == me->tokenLabel)
      return base::failf(
          "{} is the token this command is authenticated with; revoking it would lock this box out. Pass --yes to do "
          "it anyway",
          id);
  }
  return {};
}

void printTokens(std::ostream& out, const std::vector<client::Token>& tokens) {
  base::ColumnWriter w(out, 0, 2);
  for (auto& t : tokens)
    w.write(fmt::format("{}\t{}\t{}\t{}\t{}\n", t.id, t.label, t.scope(), t.preview, t.revokedAt ? "revoked" : "live"));
  w.flush();
  out.flush();
}

base::Error explainTokenFailure(const base::Error& err, std::string_view action) {
  auto* api = err.find<client::APIError>();
  if (!api) return err;
  if (api->status == 404 && !api->explained)
    return base::Error::withCause(
        fmt::format("{} has no /cli/tokens API \u2014 `tess token` needs a newer platform", globalOptions().endpoint),
        err);
  if (api->explained) return base::Error::withCause(fmt::format("could not {}: {}", action, base::trimSpace(api->message)), err);
  return err;
}

std::unique_ptr<Command> newTokenCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->use = "token";
  cmd->shortHelp = "Mint, list and revoke your own API tokens";
  cmd->longHelp =
      "Mint a bearer token scoped to the application or organization `tess` is\n"
      "working against, list your tokens, or revoke one \u2014 without a trip to\n"
      "/settings/security#api-tokens.";
  cmd->args = noArgs();
  cmd->addCommand(newTokenCreateCmd());
  cmd->addCommand(newTokenListCmd());
  cmd->addCommand(newTokenRevokeCmd());
  cmd->addCommand(newTokenRotateCmd());
  return cmd;
}

}  // namespace tess::cli
