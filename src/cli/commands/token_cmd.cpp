/*
 * Implements `tess token` create, list, revoke and rotate. create resolves a scope, mints a token,
 * checks the secret and writes it alone to standard output before any note goes to standard error;
 * a secret that fails the check or cannot be written is followed by a revoke or by instructions.
 * rotate mints a replacement with the old token's scope and label, hands it over, stores it if the
 * old one came from the credential store, and only then revokes the old id; a failure before that
 * revokes the replacement instead. Whether a command is authenticated with a given token is judged
 * by tokenInUse, which matches the current secret's label and last four characters against the
 * token list.
 */
#include "cli/commands/token_cmd.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/column_writer.h"
#include "base/text_format.h"
#include "base/trim_space.h"
#include "cli/commands/commands.h"
#include "cli/commands/login_cmd.h"
#include "cli/framework/command.h"
#include "cli/framework/environment.h"
#include "cli/framework/json_output.h"
#include "os/fd_output.h"
#include "tessclient/client/account.h"
#include "tessclient/config/credentials.h"
#include "tessclient/config/token_text.h"
#include "ui/safe_text.h"

namespace tess::cli {

namespace {

// Ten years; 0 is no expiry.
constexpr int kMaxTokenTTLDays = 3650;

// An empty label is replaced by suggestedTokenLabel. ttlDays is 0 for no expiry and is capped by
// the flag's range.
struct TokenCreateOptions {
  std::string label;
  int ttlDays = 0;
  std::optional<std::string> app;
  bool organization = false;
  bool unscoped = false;
};

struct TokenListOptions {
  bool json = false;
};

// revoke and rotate: a token by id (or label, for rotate).
struct TokenRefOptions {
  std::string ref;  // the argument
};

// The secret alone on standard output, so that it can be piped, and flushed: a
// secret that never arrived must not be reported as shown.
base::Result<void> writeSecret(const Environment& env, const client::MintedToken& minted) {
  *env.io.out << minted.secret << "\n";
  // Flushing is what surfaces a closed pipe or a full disk here, and not later after the token was
  // reported as shown.
  if (auto w = os::flushOutput(*env.io.out); !w)
    return base::fail(base::wrap(w.error(), "could not write the token to standard output"));
  return {};
}

// The rest goes to standard error, once the secret is out.
void printShownOnce(const Environment& env, const client::MintedToken& minted, const std::string& note) {
  // Called only once writeSecret has succeeded, so the "only time" notice never follows a secret
  // that was lost.
  auto& err = *env.io.err;
  err << "This is the only time the token is shown. Store it now.\n";
  err << ui::safeText(fmt::format("label: {}, scope: {}\n", minted.label, minted.scope()));
  if (!note.empty()) err << ui::safeText(note) << "\n";
  err << std::flush;
}

// Example: "token invalid — it was not shown, and token 7 was revoked". The cause is kept, so
// find<> on the result still reaches the original error.
base::Error withConsequence(const base::Error& cause, const std::string& consequence) {
  return base::Error::withCause(fmt::format("{} \u2014 {}", cause.text(), consequence), cause);
}

// A minted secret is checked like a token from any other source before it is shown
// or stored: one holding a line break or an escape sequence would reach the terminal,
// and the user is told to copy exactly what was printed.
base::Result<void> checkMinted(const client::MintedToken& minted) {
  // The second argument names where the secret came from in any error that checkToken reports.
  return client::config::checkToken(minted.secret, "the platform's answer to the mint");
}

base::Result<void> runTokenCreate(const base::Context& ctx, const TokenCreateOptions& o, Environment& env) {
  auto cl = TESS_TRY(env.client());
  // An empty --label is replaced by suggestedTokenLabel; if that is empty too, the mint is refused
  // before any request.
  std::string label = o.label.empty() ? suggestedTokenLabel() : o.label;
  if (label.empty()) return base::failf("no --label given, and no hostname to suggest one from");
  auto scope = TESS_TRY(resolveTokenScope(env, o.app, o.organization, o.unscoped));
  // The scope's organization, application and unscoped flag go to the platform exactly as
  // resolveTokenScope chose them.
  auto minted = client::createToken(ctx, cl, label, o.ttlDays, scope.organization, scope.application, scope.unscoped);
  if (!minted) return base::fail(explainTokenFailure(env, minted.error(), "mint a token"));
  // A secret that fails the check is revoked at once, so a token the user never saw does not stay
  // live. If that revoke fails, the error gives the id and the command to revoke it.
  if (auto ok = checkMinted(*minted); !ok) {
    if (auto r = client::revokeToken(ctx, cl, minted->id); !r)
      return base::fail(withConsequence(
          ok.error(), fmt::format("it was not shown; token {} is live and could not be revoked: {} (revoke it with "
                                  "`tess token revoke {}`)",
                                  minted->id, r.error().text(), minted->id)));
    return base::fail(withConsequence(ok.error(), fmt::format("it was not shown, and token {} was revoked", minted->id)));
  }
  // On a failed write the token is left live and the error says how to revoke it.
  if (auto w = writeSecret(env, *minted); !w)
    return base::fail(withConsequence(
        w.error(), fmt::format("token {} was minted and is live; revoke it with `tess token revoke {}`", minted->id,
                               minted->id)));
  // The scope note, a reminder that a narrower scope was possible, is printed after the secret has
  // gone out.
  printShownOnce(env, *minted, scope.note);
  return {};
}

// --json prints the list even when it is empty, while the text form prints a "No tokens" line
// instead of an empty table.
base::Result<void> runTokenList(const base::Context& ctx, const TokenListOptions& o, Environment& env) {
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

// The token in use was stored for this endpoint: after its revocation the store
// would only hand out a dead token.
void forgetStoredToken(Environment& env) {
  auto store = client::config::load();
  if (!store) return;
  auto path = client::config::credentialsPath();
  auto removed = store->removeToken(env.options.endpoint);
  if (!removed)
    *env.io.err << fmt::format("warning: could not remove the revoked token from {}: {}\n", path.value_or("the store"),
                               removed.error().text());
  else if (*removed)
    *env.io.err << fmt::format("Removed the revoked token for {} from {}\n", env.options.endpoint,
                               path.value_or("the store"));
}

base::Result<void> runTokenRevoke(const base::Context& ctx, const TokenRefOptions& o, Environment& env) {
  auto cl = TESS_TRY(env.client());
  // Only a token read from the credential store can be forgotten afterwards; tokens from other
  // sources are left where they are.
  bool stored = env.token().source == "credential store";
  // Asked once, since it costs two requests: whether this command authenticates
  // with the token it revokes.
  bool inUse = (!env.options.yes || stored) && tokenInUse(ctx, env, cl, o.ref);
  // Refused before any revoke request, so nothing changes without --yes.
  if (inUse && !env.options.yes)
    return base::failf(
        "{} is the token this command is authenticated with; revoking it would lock this box out. Pass --yes to do "
        "it anyway",
        o.ref);
  bool storedInUse = stored && inUse;
  auto revoked = client::revokeToken(ctx, cl, o.ref);
  if (!revoked) return base::fail(explainTokenFailure(env, revoked.error(), "revoke a token"));
  *env.io.out << ui::safeText(fmt::format("Revoked {}\n", revoked->revoked)) << std::flush;
  // The store is emptied only after the platform confirmed the revocation.
  if (storedInUse) forgetStoredToken(env);
  return {};
}

// Takes a replacement back after it could not be handed over; says what became of
// both tokens.
base::Error withdrawReplacement(const base::Context& ctx, const client::Client& cl, const base::Error& why,
                                const client::Token& old, const client::MintedToken& fresh) {
  if (auto r = client::revokeToken(ctx, cl, fresh.id); !r)
    return withConsequence(why, fmt::format("{} stays live, but the replacement {} could not be revoked again: {} "
                                            "(revoke it with `tess token revoke {}`)",
                                            old.id, fresh.id, r.error().text(), fresh.id));
  return withConsequence(why, fmt::format("the replacement {} was revoked again and {} stays live", fresh.id, old.id));
}

base::Result<void> runTokenRotate(const base::Context& ctx, const TokenRefOptions& o, Environment& env) {
  auto cl = TESS_TRY(env.client());
  // ref may be an id or the label of exactly one live token, as findToken resolves it.
  auto old = TESS_TRY(findToken(ctx, env, cl, o.ref));
  // Rotating the token in use revokes it: the store can take the new one in its place,
  // a flag, a variable or .tess.yml cannot.
  bool inUse = tokenInUse(ctx, env, cl, old.id);
  // stored is true only when the token is in use and came from the credential store, so only then
  // is the store rewritten.
  bool stored = inUse && env.token().source == "credential store";
  // A token in use from the store may be rotated without --yes, because the store receives the
  // replacement. One from a flag, a variable or .tess.yml would leave this machine with a revoked
  // token.
  if (inUse && !stored && !env.options.yes)
    return base::failf(
        "{} is the token this command is authenticated with (from {}); rotating it revokes it, which would lock this "
        "box out. Pass --yes to do it anyway",
        old.id, tokenOrigin(env.token().source));
  std::string org, app;
  bool unscoped = false;
  // The old token's scope is copied: an application keeps its organization, which may be empty; an
  // organization alone stays organization-wide; neither means unscoped.
  if (old.application) {
    app = *old.application;
    org = old.organization.value_or("");
  } else if (old.organization) {
    org = *old.organization;
  } else {
    unscoped = true;
  }
  // The TTL is 0, which create treats as no expiry, so the replacement never expires whatever the
  // old token's expiry was.
  auto minted = client::createToken(ctx, cl, old.label, 0, org, app, unscoped);
  if (!minted) return base::fail(explainTokenFailure(env, minted.error(), "mint the replacement token"));
  // The check and then the write each withdraw the replacement on failure, so the old token stays
  // the working one.
  if (auto ok = checkMinted(*minted); !ok) return base::fail(withdrawReplacement(ctx, cl, ok.error(), old, *minted));
  // The old token is revoked only once the new one is in the user's hands.
  if (auto w = writeSecret(env, *minted); !w) return base::fail(withdrawReplacement(ctx, cl, w.error(), old, *minted));
  // A failed store update withdraws the replacement even though its secret was already printed,
  // leaving the old stored token valid.
  if (stored) {
    // The lambda lets TESS_TRY turn a load failure into the same withdraw path as a failed
    // setToken.
    base::Result<void> saved = [&]() -> base::Result<void> {
      auto store = TESS_TRY(client::config::load());
      return store.setToken(env.options.endpoint, minted->secret);
    }();
    if (!saved)
      return base::fail(withdrawReplacement(
          ctx, cl, base::wrap(saved.error(), "could not store the replacement in place of the old token"), old,
          *minted));
  }
  printShownOnce(env, *minted, "");
  if (stored)
    *env.io.err << fmt::format("Stored it for {} in place of {}\n", env.options.endpoint, old.id) << std::flush;
  // The old id is revoked last. If that fails, both tokens stay live and the error names the id to
  // revoke by hand.
  if (auto r = client::revokeToken(ctx, cl, old.id); !r)
    return base::fail(base::Error::withCause(
        fmt::format("minted the replacement but could not revoke {}: {} (revoke it by hand with `tess token "
                    "revoke {}`)",
                    old.id, r.error().text(), old.id),
        r.error()));
  return {};
}

std::unique_ptr<Command> newTokenCreateCmd(Environment& env) {
  auto opts = std::make_shared<TokenCreateOptions>();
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
  // The flag parser enforces 0 to kMaxTokenTTLDays, so runTokenCreate never sees a negative or
  // larger value.
  f.intVar(&opts->ttlDays, "ttl-days", 0, 0, "days until the token expires (default: no expiry)").range =
      std::pair{0, kMaxTokenTTLDays};
  f.stringVar(&opts->app, "app", 0,
              "application slug to scope to (default: the same resolution `tess deploy` uses for --app)");
  f.boolVar(&opts->organization, "organization", 0, false,
            "scope to the whole organization (named by --org) instead of one application");
  f.boolVar(&opts->unscoped, "unscoped", 0, false,
            "reach every organization the account belongs to \u2014 the broadest shape, opt-in only");
  cmd->run = [opts, &env](Command& self, const std::vector<std::string>&) {
    return runTokenCreate(self.context(), *opts, env);
  };
  return cmd;
}

std::unique_ptr<Command> newTokenListCmd(Environment& env) {
  auto o = std::make_shared<TokenListOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "list";
  cmd->aliases = {"ls"};
  cmd->shortHelp = "List your API tokens";
  cmd->longHelp = "Print every token reachable by the credential this command runs as, revoked ones included.";
  cmd->args = noArgs();
  // --json is wired through addJSONFlag into the options that runTokenList reads.
  addJSONFlag(*cmd, &o->json);
  cmd->run = [o, &env](Command& self, const std::vector<std::string>&) { return runTokenList(self.context(), *o, env); };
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
  // exactArgs(1) guarantees that args[0] exists in run.
  cmd->args = exactArgs(1);
  cmd->run = [o, &env](Command& self, const std::vector<std::string>& args) {
    o->ref = args[0];
    return runTokenRevoke(self.context(), *o, env);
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
    return runTokenRotate(self.context(), *o, env);
  };
  return cmd;
}

}  // namespace

// Example: app "shop" detected while --organization was used gives a note pointing to `--app
// shop`. An organization detected with --unscoped points to --organization. Any other case gives
// an empty note, which printShownOnce skips.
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

// Precedence: --unscoped, then --organization, then an application, then --org; with none of these
// the mint is refused, never widened. The organization given with --organization gets no note,
// since it is passed as empty to widerThanNecessaryNote.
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

// An exact id match is searched across every token, revoked ones included. A label counts only
// among live tokens and must match exactly one; two live tokens labelled "ci" give the ambiguity
// error.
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

base::Result<TokensOfSecret> tokensOfSecret(const base::Context& ctx, const client::Client& cl,
                                            const std::string& secret) {
  auto me = TESS_TRY(client::me(ctx, cl));
  auto tokens = TESS_TRY(client::listTokens(ctx, cl));
  // The whole secret cannot be matched, only its last four characters against each token's
  // preview, plus the label that me reports. A secret of four characters or fewer is compared
  // whole.
  TokensOfSecret out{me.tokenLabel, secret.size() > 4 ? secret.substr(secret.size() - 4) : secret, {}};
  for (auto& t : tokens)
    if (t.preview == out.lastFour && t.label == out.label) out.tokens.push_back(std::move(t));
  return out;
}

bool tokenInUse(const base::Context& ctx, Environment& env, const client::Client& cl, const std::string& id) {
  std::string inUse = env.token().value;
  // A secret of three characters or fewer makes no requests and counts as not in use.
  if (inUse.size() <= 3) return false;
  auto found = tokensOfSecret(ctx, cl, inUse);
  // A failed lookup also counts as not in use, so revoke and rotate then go ahead without the
  // refusal.
  return found && std::any_of(found->tokens.begin(), found->tokens.end(),
                              [&](const client::Token& t) { return t.id == id; });
}

void printTokens(std::ostream& out, const std::vector<client::Token>& tokens) {
  // Each row is one tab-separated line passed through safeText, and the ColumnWriter aligns the
  // cells.
  base::ColumnWriter w(out, 0, 2);
  for (auto& t : tokens)
    w.write(ui::safeText(
        fmt::format("{}\t{}\t{}\t{}\t{}\n", t.id, t.label, t.scope(), t.preview, t.revokedAt ? "revoked" : "live")));
  // The writer is flushed before the stream, so the buffered rows reach the stream before it is
  // flushed.
  w.flush();
  out.flush();
}

base::Error explainTokenFailure(const Environment& env, const base::Error& err, std::string_view action) {
  auto* api = err.find<client::APIError>();
  if (!api) return err;
  // An unexplained 404 is read as a platform without the token API, and the endpoint is named in
  // the message.
  if (api->status == 404 && !api->explained)
    return base::Error::withCause(
        fmt::format("{} has no /cli/tokens API \u2014 `tess token` needs a newer platform", env.options.endpoint),
        err);
  // An explained answer becomes "could not <action>: <message>" with the message trimmed. Any
  // other error comes back unchanged.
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
  // The parent takes no arguments and only dispatches to the four subcommands.
  cmd->args = noArgs();
  cmd->addCommand(newTokenCreateCmd(env));
  cmd->addCommand(newTokenListCmd(env));
  cmd->addCommand(newTokenRevokeCmd(env));
  cmd->addCommand(newTokenRotateCmd(env));
  return cmd;
}

}  // namespace tess::cli
