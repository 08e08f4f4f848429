/*
 * Finds the API token and decides whether it may be sent, words each token and endpoint source for
 * messages, and builds the members that Environment makes only on first use. resolveToken tries
 * the --token flag, then $TESS_TOKEN, then the project file, then the credential store entry for
 * the endpoint, and stops at the first source that is not empty. Environment::token keeps that
 * result and prints the store's warnings once. Environment::client builds the client from that
 * token only after checkTokenDestination passes. useToken replaces the token and drops the client,
 * so the next client() call builds a new one.
 */
#include "cli/framework/environment.h"

#include <cstdlib>

#include <fmt/format.h>

#include "cli/framework/prompt.h"
#include "net/url_host.h"
#include "tessclient/config/credentials.h"
#include "tessclient/config/token_text.h"
#include "ui/link.h"

namespace tess::cli {

namespace {

// A token found at `source` (words for messages in `where`), refused when it cannot
// be sent.
ResolvedToken foundToken(std::string value, std::string source, std::string_view where, std::string_view advice) {
  ResolvedToken t;
  // When checkToken refuses, value and source stay empty, so a refused token can never be mistaken
  // for a usable one.
  if (auto ok = client::config::checkToken(value, where, advice); !ok) {
    t.refused = ok.error();
    return t;
  }
  t.value = std::move(value);
  t.source = std::move(source);
  return t;
}

}  // namespace

ResolvedToken resolveToken(const GlobalOptions& o) {
  // A refused token from an earlier source is returned as it is; the search does not fall through
  // to a later source.
  if (!o.tokenFlag.empty()) return foundToken(o.tokenFlag, "flag", "--token", "");
  if (const char* env = std::getenv("TESS_TOKEN"); env && *env)
    return foundToken(env, "environment", "$TESS_TOKEN", "");
  if (!o.project.token.empty())
    return foundToken(o.project.token, "project file", fmt::format("`token:` in {}", o.project.path), "");
  auto store = client::config::load();
  // A store that fails to load gives no token, and none of its warnings; the error is kept only to
  // explain the missing token.
  if (!store) {
    ResolvedToken t;
    t.storeTrouble = store.error();
    return t;
  }
  ResolvedToken t;
  // With no token stored for this endpoint, t stays empty but still carries the store's warnings.
  if (auto token = store->token(o.endpoint); !token.empty()) {
    auto path = client::config::credentialsPath();
    t = foundToken(token, "credential store",
                   fmt::format("the credential store ({}) for {}", path ? *path : "", o.endpoint),
                   "run `tess login` to replace it");
  }
  t.storeWarnings = std::move(store->warnings);
  return t;
}

base::Error noTokenError(const ResolvedToken& token, const std::string& endpoint) {
  std::string head = endpoint.empty() ? "no API token" : fmt::format("no API token for {}", endpoint);
  if (!token.storeTrouble)
    return base::errorf("{}: run `tess login`, pass --token, set $TESS_TOKEN, or put `token:` in .tess.yml", head);
  // Only an unreadable store gets the hint that `tess login` replaces it; any other store trouble
  // is given as its text alone.
  if (token.storeTrouble->find<client::config::UnreadableStore>())
    return base::errorf(
        "{}: {}\n`tess login` replaces the unreadable file (keeping a copy); or pass --token, set $TESS_TOKEN, or "
        "put `token:` in .tess.yml",
        head, token.storeTrouble->text());
  return base::errorf("{}: {}", head, token.storeTrouble->text());
}

std::string endpointOrigin(std::string_view source) {
  if (source == "flag") return "--endpoint";
  if (source == "staging") return "--staging";
  if (source == "environment") return "$TESS_ENDPOINT";
  if (source == "project file") return ".tess.yml";
  // Any other word, "default" included, reads as "the default".
  return "the default";
}

std::string endpointNote(std::string_view source) {
  // An endpoint the user typed as a flag needs no note.
  if (source == "flag") return "";
  if (source == "default") return "  (default)";
  return fmt::format("  (from {})", endpointOrigin(source));
}

base::Result<void> checkEncrypted(const std::string& endpoint, std::string_view origin) {
  if (net::isHTTPSOrLoopback(endpoint)) return {};
  return base::failf(
      "refusing to send the API token to {} (from {}): it is not an https:// address, so the token would cross the "
      "network readable \u2014 use https (plain http is allowed only to loopback addresses such as 127.0.0.1)",
      endpoint, origin);
}

base::Result<void> checkTokenDestination(const GlobalOptions& o, std::string_view tokenSource) {
  // An endpoint from the project file is named by that file's path, so the refusal points at the
  // exact file.
  std::string origin = o.endpointSource == "project file" ? o.project.path : endpointOrigin(o.endpointSource);
  TESS_TRY_VOID(checkEncrypted(o.endpoint, origin));
  // The encryption check has passed. A flag, environment or default endpoint needs nothing more,
  // and a token from the project file may go to the endpoint that same file chose.
  if (o.endpointSource != "project file" || tokenSource == "project file") return {};
  // Both sides are normalised, so a built-in endpoint written slightly differently in the project
  // file still passes.
  std::string endpoint = client::config::normalise(o.endpoint);
  if (endpoint == client::config::normalise(kProductionEndpoint) ||
      endpoint == client::config::normalise(kStagingEndpoint))
    return {};
  return base::failf(
      "refusing to send your API token to {}: {} chose that endpoint, and a repository's project file does not "
      "decide where your token goes \u2014 if you trust it, pass --endpoint {} or set TESS_ENDPOINT={}",
      o.endpoint, o.project.path, o.endpoint, o.endpoint);
}

std::string tokenOrigin(std::string_view source) {
  if (source == "flag") return "--token";
  if (source == "environment") return "$TESS_TOKEN";
  if (source == "project file") return ".tess.yml";
  return "the credential store";
}

Environment::Environment(base::IOStreams io, base::Clock& clock, TerminalHooks terminal)
    : io(io), clock(clock), terminal(std::move(terminal)) {}

Environment::~Environment() = default;

bool Environment::interactive() const { return terminal.interactive(io); }

std::pair<KeyQueue, RestoreAction> Environment::keyPress() const {
  // When not interactive, this gives a null queue and a restore that does nothing, so callers can
  // run the restore either way.
  if (!interactive()) return {nullptr, [] {}};
  return terminal.keyPress(io.inFd);
}

base::Result<void> Environment::sleep(const base::Context& ctx, base::Duration d) const {
  return terminal.sleep(ctx, d);
}

std::unique_ptr<ui::Spinner> Environment::outSpinner(std::string label) const {
  return ui::Spinner::start(*io.out, io.outDisplay(), std::move(label), clock);
}

std::unique_ptr<ui::Spinner> Environment::errSpinner(std::string label) const {
  return ui::Spinner::start(*io.err, io.errDisplay(), std::move(label), clock);
}

std::string Environment::outLink(std::string_view text, std::string_view url) const {
  return ui::linkTo(io.outDisplay(), text, url);
}

std::string Environment::errLink(std::string_view text, std::string_view url) const {
  return ui::linkTo(io.errDisplay(), text, url);
}

AnswerReader& Environment::answerReader() {
  // Made once over io, so every prompt reads through the same buffer.
  if (!answerReader_) answerReader_ = std::make_unique<AnswerReader>(io);
  return *answerReader_;
}

const ResolvedToken& Environment::token() {
  if (!token_) {
    token_ = resolveToken(options);
    // Warnings print only when the token is first resolved, never on later calls.
    for (const auto& w : token_->storeWarnings) warnOnce(w);
  }
  return *token_;
}

void Environment::warnOnce(const std::string& text) {
  // insert reports false for a text already printed, so repeats are dropped.
  if (!warned_.insert(text).second) return;
  *io.err << "warning: " << text << "\n" << std::flush;
}

void Environment::useToken(Resolved token) {
  token_ = std::move(token);
  // The cached client holds the old token, so it is cleared and the next client() builds a new
  // one.
  client_.reset();
}

namespace {

// TESS_TEST_STREAM_SILENCE_MS shortens the silence that drops a progress or log
// stream, so that tests need not wait the real limit.
base::Duration streamSilenceLimit() {
  const char* v = std::getenv("TESS_TEST_STREAM_SILENCE_MS");
  if (!v || !*v) return client::Client::kStreamSilenceLimit;
  char* end = nullptr;
  long long ms = std::strtoll(v, &end, 10);
  // For example, "250" gives 250 ms; "250ms" (trailing text), "0" and "-5" all fall back to the
  // real limit.
  return *end == '\0' && ms > 0 ? std::chrono::milliseconds(ms) : client::Client::kStreamSilenceLimit;
}

}  // namespace

base::Result<client::Client> Environment::client() {
  if (!client_) {
    const ResolvedToken& t = token();
    // The refusal is checked first, so its message wins over the plainer "no API token".
    if (t.refused) return base::fail(*t.refused);
    if (t.value.empty()) return base::fail(noTokenError(t));
    // A failed destination check returns before client_ is set, so each later call checks again.
    TESS_TRY_VOID(checkTokenDestination(options, t.source));
    client_.emplace(options.endpoint, t.value, client::Client::kSilenceLimit, streamSilenceLimit());
  }
  return *client_;
}

}  // namespace tess::cli
