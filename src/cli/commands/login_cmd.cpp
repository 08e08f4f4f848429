/*
 * Implements `tess login`: a token comes from --token, from the device-authorization flow, or is
 * pasted from the platform's token page. It is then checked with the platform, and only after that
 * written to the credential store. runLogin fixes the order: check where the token may go, make
 * sure the store can take it, acquire the token, checkNewToken, saveToken, and print the identity
 * when one is known. startDeviceAuth and pollDeviceAuthToken are global hooks that default to the
 * client calls; deviceLogin goes through them, so tests can script the platform. The token page
 * URL carries a label suggested from the host name.
 */
#include "cli/commands/login_cmd.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "base/text_format.h"
#include "base/trim_space.h"
#include "cli/commands/commands.h"
#include "cli/framework/api_advice.h"
#include "cli/framework/command.h"
#include "cli/framework/environment.h"
#include "cli/framework/prompt.h"
#include "os/host_name.h"
#include "tessclient/client/account.h"
#include "tessclient/client/api_error.h"
#include "tessclient/config/credentials.h"
#include "tessclient/config/token_text.h"
#include "ui/safe_text.h"

namespace tess::cli {

// Reassignable hooks; deviceLogin calls the platform only through these two objects.
std::function<base::Result<client::DeviceAuthorization>(const base::Context&, const std::string&, const std::string&,
                                                        const std::string&)>
    startDeviceAuth = client::startDeviceAuth;
std::function<base::Result<client::DevicePoll>(const base::Context&, const std::string&, const std::string&)>
    pollDeviceAuthToken = client::pollDeviceAuthToken;

namespace {

using namespace std::chrono_literals;

// The interval is used when the platform gives none (interval <= 0). The longest wait caps the
// whole approval wait even when the platform's expiry is later.
constexpr auto kDefaultPollInterval = 5s;
constexpr auto kLongestWait = 15min;


std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Standard URL query encoding: a space becomes "+", everything but letters, digits
// and "-_.~" is percent-encoded.
std::string formEncode(std::string_view s) {
  // Works byte by byte, so each byte of a multi-byte character is percent-encoded on its own.
  // Example: "build-07 (tess)" becomes "build-07+%28tess%29".
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(char(c));
    else if (c == ' ') out.push_back('+');
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The first n characters (runes) of s.
std::string firstRunes(std::string_view s, size_t n) {
  size_t i = 0;
  // Advances by the width decodeRune reports for each rune, so the cut never splits a multi-byte
  // sequence. A string shorter than n runes is returned whole.
  for (size_t count = 0; i < s.size() && count < n; ++count) i += size_t(base::decodeRune(s, i).second);
  return std::string(s.substr(0, i));
}

// Reports why the context ended: its cause if set, else its error, else errCanceled.
base::Error endedBy(const base::Context& ctx) {
  return ctx.cause().value_or(ctx.err().value_or(base::errCanceled));
}

// noBrowser is optional so that an absent flag falls back to the project file; device selects the
// device flow over pasting.
struct LoginOptions {
  std::optional<bool> noBrowser;  // else `no-browser:` in the project file
  bool device = false;
};

}  // namespace

// Only exactly 12 or 64 lowercase hex characters count. An upper-case or 13-character name is
// treated as a machine name.
bool isContainerID(std::string_view name) {
  if (name.size() != 12 && name.size() != 64) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::string_view("0123456789abcdef").find(c) != std::string_view::npos; });
}

// An empty name, a container id, or "localhost" in any letter case names no machine.
bool namesAMachine(std::string_view name) {
  if (name.empty() || isContainerID(name)) return false;
  return base::lower(name) != "localhost";
}

// Trims the name and keeps only the part before the first dot. Runs of whitespace inside become
// one space; leading and trailing ones are dropped. Example: "  my   box\t.lan " becomes "my
// box\t", then "my box", then "my box (tess)".
std::string labelForHost(std::string_view host) {
  std::string shortName(base::trimSpace(host));
  shortName = shortName.substr(0, shortName.find('.'));
  std::string collapsed;
  bool space = false;
  for (char c : shortName) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !collapsed.empty()) collapsed.push_back(' ');
    space = false;
    collapsed.push_back(c);
  }
  if (!namesAMachine(collapsed)) return "";
  // Names longer than 115 runes are cut to 115 runes before the suffix is added; 200 'a's give 115
  // 'a's plus " (tess)".
  if (base::runeCount(collapsed) + 5 > 120) collapsed = firstRunes(collapsed, 115);
  return collapsed + " (tess)";
}

std::string suggestedTokenLabel() {
  std::string host = os::hostName();
  // A host name that cannot be read gives no label, and so no query on the token page URL.
  return host.empty() ? "" : labelForHost(host);
}

std::string tokenPageURLWithLabel(const std::string& endpoint, const std::string& label) {
  std::string url = trimTrailingSlashes(endpoint) + "/settings/api-tokens";
  // The label query is added only for a non-empty label; the retry hint in runLogin uses "" to get
  // the bare page.
  if (!label.empty()) url += "?label=" + formEncode(label);
  return url;
}

std::string tokenPageURL(const std::string& endpoint) {
  return tokenPageURLWithLabel(endpoint, suggestedTokenLabel());
}

base::Result<std::string> promptForToken(const base::Context& ctx, Environment& env, const std::string& endpoint,
                                         bool browserOff) {
  auto& out = *env.io.out;
  std::string url = tokenPageURL(endpoint);
  out << fmt::format("Create an API token at:\n\n    {}\n\n", env.outLink(url, url)) << std::flush;
  bool terminal = env.io.inTerminal;
  // The browser is offered only on a terminal and only when it is not switched off; the link is
  // printed in every case.
  if (!browserOff && terminal) openIfEnabled(env, true, url);
  out << "Paste your token: " << std::flush;
  auto text = readSecret(ctx, env.answerReader(), terminal);
  // The newline ends the prompt line whether or not reading succeeded.
  out << "\n" << std::flush;
  if (!text) {
    // End of input gets its own message; any other read error passes through unchanged.
    if (text.error().is(errEndOfInput)) return base::failf("no token entered (standard input ended)");
    return base::fail(text.error());
  }
  std::string token(base::trimSpace(*text));
  if (token.empty()) return base::failf("no token entered");
  // The trimmed token is refused here if checkToken rejects it, with the hint to paste the token
  // alone on one line.
  TESS_TRY_VOID(client::config::checkToken(token, "standard input", "paste the token alone, on one line"));
  return token;
}

base::Result<std::string> deviceLogin(const base::Context& ctx, Environment& env, const std::string& endpoint,
                                      bool browserOff) {
  auto& out = *env.io.out;

  // The client name "tess" and this machine's host name go with the request.
  auto start = startDeviceAuth(ctx, endpoint, "tess", os::hostName());
  if (!start) {
    // If the caller's context ended, the interruption is reported instead of the wrapped request
    // error.
    if (ctx.done()) return base::fail(endedBy(ctx));
    return base::fail(base::wrap(start.error(), "starting device authorization"));
  }
  const auto& auth = *start;
  // The three fields are checked before anything is printed or opened, so an incomplete answer
  // leaves the output empty.
  if (auth.deviceCode.empty() || auth.userCode.empty() || auth.verificationUri.empty())
    return base::failf("platform returned an incomplete device authorization");

  out << fmt::format("Go to:\n\n    {}\n\nand enter code:\n\n    {}\n\n",
                     env.outLink(auth.verificationUri, auth.verificationUri), ui::safeText(auth.userCode))
      << std::flush;
  // The complete URI is opened when the platform gives one; otherwise the plain verification URI
  // is opened.
  openIfEnabled(env, !browserOff,
                auth.verificationUriComplete.empty() ? auth.verificationUri : auth.verificationUriComplete);

  // Examples: interval 0 with expiresIn 3600 polls every 5s for up to 15 minutes; interval 2 with
  // expiresIn 60 polls every 2s for up to 60s; expiresIn 0 keeps the 15-minute cap.
  base::Duration interval = auth.interval > 0 ? base::Duration(std::chrono::seconds(auth.interval))
                                              : base::Duration(kDefaultPollInterval);
  base::Duration wait = kLongestWait;
  if (auth.expiresIn > 0) wait = std::min<base::Duration>(std::chrono::seconds(auth.expiresIn), kLongestWait);
  // The deadline lives only on the derived context. When ctx is done it is an interrupt; when only
  // waiting is done it is a time-out. The checks below rely on that difference.
  base::Context waiting = ctx.withTimeout(wait);
  // Released on every way out, so no timer outlives the flow.
  struct Release {
    base::Context& c;
    ~Release() { c.cancel(); }
  } release{waiting};

  auto spinner = env.errSpinner("Waiting for approval");
  spinner->elapsed();
  auto timedOut = [&]() -> base::Result<std::string> {
    spinner->fail("Timed out");
    return base::failf("timed out waiting for device authorization to be approved");
  };
  // Ctrl-C is not a time-out: the line goes away and the interrupt alone is reported.
  auto interrupted = [&]() -> base::Result<std::string> {
    spinner->stop();
    return base::fail(endedBy(ctx));
  };

  for (;;) {
    // Each pass polls once, under the deadline.
    auto poll = pollDeviceAuthToken(waiting, endpoint, auth.deviceCode);
    if (!poll) {
      // ctx is checked first, so a Ctrl-C that also ends waiting is never reported as a time-out.
      if (ctx.done()) return interrupted();
      if (waiting.done()) return timedOut();
      // A busy platform that says when to ask again is asked then.
      if (base::Duration busy = client::retryWait(poll.error()); busy > base::Duration::zero()) {
        // Sleeps the longer of the platform's wait and the normal interval. A sleep cut short ends
        // the flow as an interrupt or a time-out.
        if (!env.sleep(waiting, std::max(interval, busy))) return ctx.done() ? interrupted() : timedOut();
        continue;
      }
      // Any other poll error ends the flow; the spinner is marked failed first.
      spinner->fail("Device authorization failed");
      return base::fail(base::wrap(poll.error(), "polling for approval"));
    }
    if (poll->token) {
      // The platform's answer is checked like any other source: an empty token would
      // overwrite a working one, and a line break would end up in a header.
      std::string where = fmt::format("the device authorization answer of {}", endpoint);
      if (auto ok = client::config::checkToken(poll->token->token, where); !ok) {
        spinner->fail("Device authorization failed");
        return base::fail(ok.error());
      }
      spinner->done("Approved");
      return poll->token->token;
    }
    // Any status other than "denied" or "expired" without a token, such as a pending one, waits
    // one interval and polls again.
    if (poll->status == "denied") {
      spinner->fail("Denied");
      return base::failf("device authorization was denied");
    }
    if (poll->status == "expired") {
      spinner->fail("Expired");
      return base::failf("device authorization expired before it was approved; run `tess login --device` again");
    }
    // env.sleep returns false when the pause is cut short; a deadline reached during the pause is
    // a time-out.
    if (!env.sleep(waiting, interval)) {
      if (ctx.done()) return interrupted();
      return timedOut();
    }
  }
}

// Only an unreadable store is replaced, after a warning that it is kept as a .bad copy. Any other
// load error aborts before anything is written. The store's warnings are passed on once each
// before the token is set.
base::Result<void> saveToken(Environment& env, const std::string& endpoint, const std::string& token) {
  auto path = TESS_TRY(client::config::credentialsPath());
  auto store = client::config::load();
  bool replaceUnreadable = false;
  if (!store) {
    // A store whose content is lost holds no token worth keeping from this login,
    // but a copy stays for whoever wants to look at it.
    if (!store.error().find<client::config::UnreadableStore>()) return base::fail(store.error());
    env.warnOnce(fmt::format("{} \u2014 replacing it; the old file is kept as {}.bad", store.error().text(), path));
    replaceUnreadable = true;
    store = client::config::Config{};
  }
  for (const auto& w : store->warnings) env.warnOnce(w);
  TESS_TRY_VOID(store->setToken(endpoint, token, replaceUnreadable));
  *env.io.out << ui::safeText(fmt::format("Token saved for {} ({})\n", endpoint, path)) << std::flush;
  return {};
}

// The client is built for env.options.endpoint. Outcomes: success returns the identity; a wrong
// endpoint path says nothing was saved; an unexplained 404 stores the token unchecked; a 401 gives
// the rejection with the again hint; anything else is wrapped.
base::Result<std::optional<client::Identity>> checkNewToken(const base::Context& ctx, Environment& env,
                                                            const std::string& token, std::string_view which,
                                                            std::string_view again) {
  const std::string& endpoint = env.options.endpoint;
  client::Client cl(endpoint, token);
  auto me = client::me(ctx, cl);
  if (me) return std::optional(std::move(*me));
  const auto* api = me.error().find<client::APIError>();
  // This check comes first, so its advice wins over the 404 and 401 cases.
  if (auto wrong = wrongEndpointPath(env, me.error()))
    return base::fail(base::Error::withCause(wrong->text() + "\nnothing was saved", *wrong));
  // A 404 the platform explained is its own "not found", not a missing /cli/me, so it falls
  // through to the general failure.
  if (api && api->status == 404 && !api->explained) {
    env.warnOnce(fmt::format("{} cannot say whose token this is (it has no /cli/me): storing it unchecked", endpoint));
    return std::optional<client::Identity>();
  }
  if (api && api->status == 401)
    return base::fail(base::Error::withCause(
        fmt::format("{} rejected {}: nothing was saved\n{}", endpoint, which, again), me.error()));
  return base::fail(base::wrap(me.error(), fmt::format("checking {} (nothing was saved)", which)));
}

namespace {

// The token source is chosen in order: --token, then --device, then pasting. The store check comes
// before any token is acquired, so nobody pastes or approves a token that cannot be stored. An
// unreadable store passes here because saveToken replaces it.
base::Result<void> runLogin(const base::Context& ctx, const LoginOptions& o, Environment& env) {
  const GlobalOptions& g = env.options;
  bool browserOff = o.noBrowser.value_or(g.project.noBrowser);
  // Every way of logging in hands a token to the endpoint, or takes one from it.
  TESS_TRY_VOID(checkTokenDestination(g, g.tokenFlag.empty() ? "prompt" : "flag"));
  // A store that cannot take the token is said before one is asked for or checked.
  if (auto store = client::config::load(); !store && !store.error().find<client::config::UnreadableStore>())
    return base::fail(store.error());
  std::string token;
  std::optional<client::Identity> who;
  if (!g.tokenFlag.empty()) {
    token = g.tokenFlag;
    who = TESS_TRY(checkNewToken(ctx, env, token, "the token given with --token",
                                 "pass a valid one, or run `tess login` without --token to paste one"));
  } else if (o.device) {
    token = TESS_TRY(deviceLogin(ctx, env, g.endpoint, browserOff));
    who = TESS_TRY(checkNewToken(ctx, env, token, "the token the device authorization gave",
                                 "run `tess login --device` again"));
  } else {
    token = TESS_TRY(promptForToken(ctx, env, g.endpoint, browserOff));
    who = TESS_TRY(checkNewToken(
        ctx, env, token, "the pasted token",
        fmt::format("copy the whole token from {} and run `tess login` again", tokenPageURLWithLabel(g.endpoint, ""))));
  }
  TESS_TRY_VOID(saveToken(env, g.endpoint, token));
  // With no identity (the token was stored unchecked), the sign-in line is not printed.
  if (who)
    *env.io.out << ui::safeText(fmt::format("Signed in to {} as {} <{}>\n", g.endpoint, who->name(), who->email))
                << std::flush;
  return {};
}

}  // namespace

std::unique_ptr<Command> newLoginCmd(Environment& env) {
  // The options live in a shared_ptr that the run lambda captures, so the flag values outlive this
  // function.
  auto opts = std::make_shared<LoginOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "login";
  cmd->shortHelp = "Store an API token for the platform endpoint";
  cmd->longHelp =
      "Prompt for an API token and save it under the current endpoint, so\n"
      "later commands authenticate without --token or $TESS_TOKEN.\n\n"
      "Tokens are minted at /settings/api-tokens on the platform; login prints the\n"
      "link and offers to open it.\n\n"
      "--device uses the RFC 8628 device-authorization flow instead: it prints a\n"
      "short code and a verification URL, then waits for that code to be approved\n"
      "in a browser, rather than reading a pasted token from stdin. It's the better\n"
      "fit for an agent-driven or otherwise input-constrained session, since nothing\n"
      "here ever has to prompt for, echo, or relay the raw token text.";
  cmd->args = noArgs();
  // Bound without a default, so the optional stays unset unless the flag is given and the project
  // file decides.
  cmd->flags().boolVar(&opts->noBrowser, "no-browser", 0, "don't offer to open the token page");
  cmd->flags().boolVar(&opts->device, "device", 0, false,
                       "use the device-authorization flow (RFC 8628) instead of pasting a token");
  cmd->run = [opts, &env](Command& self, const std::vector<std::string>&) {
    return runLogin(self.context(), *opts, env);
  };
  return cmd;
}

}  // namespace tess::cli
