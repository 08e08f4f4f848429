#include "cli/commands/token_cmd.h"

#include <fmt/format.h>

#include "base/column_writer.h"
#include "base/text_format.h"
#include "base/trim_space.h"
#include "cli/commands/commands.h"
#include "cli/commands/login_cmd.h"
#include "cli/framework/command.h"
#include "cli/framework/environment.h"
#include "cli/framework/json_output.h"
#include "tessclient/client/account.h"
#include "ui/safe_text.h"

namespace tess::cli {

namespace {

struct CreateOptions {
  std::string label;
  int ttlDays = 0;
  std::optional<std::string> app;
  bool organization = false;
  bool unscoped = false;
};

struct ListOptions {
  bool json = false;
};

// revoke and rotate: a token by id (or label, for rotate).
struct TokenRefOptions {
  std::string ref;  // the argument
};

// The secret alone on standard output, so that it can be piped; the rest on
// standard error.
void printMinted(const Environment& env, const client::MintedToken& minted, const std::string& note) {
  *env.io.out << minted.secret << "\n" << std::flush;
  auto& err = *env.io.err;
  err << "This is the only time the token is shown. Store it now.\n";
  err << ui::safeText(fmt::format("label: {}, scope: {}\n", minted.label, minted.scope()));
  if (!note.empty()) err << ui::safeText(note) << "\n";
  err << std::flush;
}

base::Result<void> runCreate(const base::Context& ctx, const CreateOptions& o, Environment& env) {
  auto cl = TESS_TRY(env.client());
  std::string label = o.label.empty() ? suggestedTokenLabel() : o.label;
  if (label.empty()) return base::failf("no --label given, and no hostname to suggest one from");
  auto scope = TESS_TRY(resolveTokenScope(env, o.app, o.organization, o.unscoped));
  auto minted = client::createToken(ctx, cl, label, o.ttlDays, scope.organization, scope.application, scope.unscoped);
  if (!minted) return base::fail(explainTokenFailure(env, minted.error(), "mint a token"));
  printMinted(env, *minted, scope.note);
  return {};
}

base::Result<void> runList(const base::Context& ctx, const ListOptions& o, Environment& env) {
  auto cl = TESS_TRY(env.client());
  auto tokens = client::listTokens(ctx, cl);
  if (!tokens) return base::fail(explainTokenFailure(env, tokens.error(), "list tokens"));
  if (o.json) {
    printJSON(*env.io.out, *tokens);
    return {};
  }
  if (tokens->empty()) {
    *env.io.out << ui::safeText(fmt::format("No tokens on {}\n", env.options.endpoint)) << std::flush;
    return {};
  }
  printTokens(*env.io.out, *tokens);
  return {};
}

base::Result<void> runRevoke(const base::Context& ctx, const TokenRefOptions& o, Environment& env) {
  auto cl = TESS_TRY(env.client());
  TESS_TRY_VOID(guardAgainstSelfRevoke(ctx, env, cl, o.ref));
  auto revoked = client::revokeToken(ctx, cl, o.ref);
  if (!revoked) return base::fail(explainTokenFailure(env, revoked.error(), "revoke a token"));
  *env.io.out << ui::safeText(fmt::format("Revoked {}\n", revoked->revoked)) << std::flush;
  return {};
}

base::Result<void> runRotate(const base::Context& ctx, const TokenRefOptions& o, Environment& env) {
  auto cl = TESS_TRY(env.client());
  auto old = TESS_TRY(findToken(ctx, env, cl, o.ref));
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
  auto minted = client::createToken(ctx, cl, old.label, 0, org, app, unscoped);
  if (!minted) return base::fail(explainTokenFailure(env, minted.error(), "mint the replacement token"));
  if (auto r = client::revokeToken(ctx, cl, old.id); !r)
    return base::fail(base::Error::withCause(
        fmt::format("minted the replacement but could not revoke {}: {} (revoke it by hand with `tess token "
                    "revoke {}`)",
                    old.id, r.error().text(), old.id),
        r.error()));
  printMinted(env, *minted, "");
  return {};
}

std::unique_ptr<Command> newTokenCreateCmd(Environment& env) {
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
  f.stringVar(&opts->app, "app", 0,
              "application slug to scope to (default: the same resolution `tess deploy` uses for --app)");
  f.boolVar(&opts->organization, "organization", 0, false,
            "scope to the whole organization (named by --org) instead of one application");
  f.boolVar(&opts->unscoped, "unscoped", 0, false,
            "reach every organization the account belongs to \u2014 the broadest shape, opt-in only");
  cmd->run = [opts, &env](Command& self, const std::vector<std::string>&) {
    return runCreate(self.context(), *opts, env);
  };
  return cmd;
}

std::unique_ptr<Command> newTokenListCmd(Environment& env) {
  auto o = std::make_shared<ListOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "list";
  cmd->aliases = {"ls"};
  cmd->shortHelp = "List your API tokens";
  cmd->longHelp = "Print every token reachable by the credential this command runs as, revoked ones included.";
  cmd->args = noArgs();
  addJSONFlag(*cmd, &o->json);
  cmd->run = [o, &env](Command& self, const std::vector<std::string>&) { return runList(self.context(), *o, env); };
  return cmd;
}

std::unique_ptr<Command> newTokenRevokeCmd(Environment& env) {
  auto o = std::make_shared<TokenRefOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "revoke <id>";
  cmd->shortHelp = "Revoke a token by id";
  cmd->longHelp =
      "Revoke one of your tokens by id \u2014 see `tess token list`. Revoking the\n"
      "token this command is currently authenticating with is refused unless\n"
      "--yes is also given, since that would lock this box out.";
  cmd->args = exactArgs(1);
  cmd->run = [o, &env](Command& self, const std::vector<std::string>& args) {
    o->ref = args[0];
    return runRevoke(self.context(), *o, env);
  };
  return cmd;
}

std::unique_ptr<Command> newTokenRotateCmd(Environment& env) {
  auto o = std::make_shared<TokenRefOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "rotate <id>";
  cmd->shortHelp = "Mint a replacement for a token, in its own scope, then revoke the old one";
  cmd->longHelp =
      "Look up the scope of an existing token, mint a fresh one carrying the\n"
      "same scope and label, then revoke the old id \u2014 in that order, so a\n"
      "failure partway through never leaves you with zero working tokens.";
  cmd->args = exactArgs(1);
  cmd->run = [o, &env](Command& self, const std::vector<std::string>& args) {
    o->ref = args[0];
    return runRotate(self.context(), *o, env);
  };
  return cmd;
}

}  // namespace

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

base::Result<TokenScope> resolveTokenScope(const Environment& env, const std::optional<std::string>& appFlag,
                                           bool organization, bool unscoped) {
  const GlobalOptions& o = env.options;
  // Never the directory's name: a guessed slug that is no application would only 404.
  std::string detected = appFlag.value_or(o.project.app);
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

base::Result<client::Token> findToken(const base::Context& ctx, const Environment& env, const client::Client& cl,
                                      const std::string& ref) {
  auto tokens = client::listTokens(ctx, cl);
  if (!tokens) return base::fail(explainTokenFailure(env, tokens.error(), "look up the token"));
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

base::Result<void> guardAgainstSelfRevoke(const base::Context& ctx, Environment& env, const client::Client& cl,
                                          const std::string& id) {
  if (env.options.yes) return {};
  std::string inUse = env.token().value;
  if (inUse.size() <= 3) return {};
  auto me = client::me(ctx, cl);
  if (!me) return {};
  auto tokens = client::listTokens(ctx, cl);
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
    w.write(ui::safeText(
        fmt::format("{}\t{}\t{}\t{}\t{}\n", t.id, t.label, t.scope(), t.preview, t.revokedAt ? "revoked" : "live")));
  w.flush();
  out.flush();
}

base::Error explainTokenFailure(const Environment& env, const base::Error& err, std::string_view action) {
  auto* api = err.find<client::APIError>();
  if (!api) return err;
  if (api->status == 404 && !api->explained)
    return base::Error::withCause(
        fmt::format("{} has no /cli/tokens API \u2014 `tess token` needs a newer platform", env.options.endpoint),
        err);
  if (api->explained) return base::Error::withCause(fmt::format("could not {}: {}", action, base::trimSpace(api->message)), err);
  return err;
}

std::unique_ptr<Command> newTokenCmd(Environment& env) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "token";
  cmd->shortHelp = "Mint, list and revoke your own API tokens";
  cmd->longHelp =
      "Mint a bearer token scoped to the application or organization `tess` is\n"
      "working against, list your tokens, or revoke one \u2014 without a trip to\n"
      "/settings/security#api-tokens.";
  cmd->args = noArgs();
  cmd->addCommand(newTokenCreateCmd(env));
  cmd->addCommand(newTokenListCmd(env));
  cmd->addCommand(newTokenRevokeCmd(env));
  cmd->addCommand(newTokenRotateCmd(env));
  return cmd;
}

}  // namespace tess::cli
