// The world a command runs in, as one object: its streams (with their terminal and
// colour state), the clock, the terminal hooks, the global options, the reader its
// prompts share, and the API client. Every run function takes the context, its
// options record and this environment, and reaches for none of these elsewhere.
//
// The entry makes one over the process's streams. Tests make one over captured
// streams, set the terminal state, clock and hooks they want, and run a command
// in-process. The token and the client are resolved on first use only, so a command
// that needs neither never fails for lack of one, and the client is built in this one
// place. One environment serves one run: what it resolved stays.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/iostreams.h"
#include "cli/framework/global_options.h"
#include "cli/framework/terminal_hooks.h"
#include "tessclient/client/client.h"
#include "ui/spinner.h"

namespace tess::cli {

class AnswerReader;

// A value and the word that says where it came from ("flag", "project file", ...);
// both empty when nothing was found.
struct Resolved {
  std::string value;
  std::string source;
};

// The token in effect and where it came from, with what the search met on its way.
struct ResolvedToken : Resolved {
  ResolvedToken() = default;
  ResolvedToken(Resolved r) : Resolved(std::move(r)) {}
  // A token was found but cannot be sent (a line break, a space, a control
  // character): the command fails with this rather than try a later source.
  std::optional<base::Error> refused;
  // The credential store was reached but could not be used; kept to explain a
  // missing token.
  std::optional<base::Error> storeTrouble;
  std::vector<std::string> storeWarnings;
};

// The token in effect: "flag", "environment", "project file", "credential store" (the
// one stored for the endpoint). A store that cannot be read gives no token (its
// trouble is kept for the message). Commands ask their environment, which asks this
// once.
ResolvedToken resolveToken(const GlobalOptions& options);

// Where a token came from, in the words a user would type to change it: "--token",
// "$TESS_TOKEN", ".tess.yml" or "the credential store".
std::string tokenOrigin(std::string_view source);

// Where the endpoint in effect came from, in the words a user would type to change
// it: "--endpoint", "--staging", "$TESS_ENDPOINT", ".tess.yml", or "the default".
std::string endpointOrigin(std::string_view source);

// What the endpoint line of a plan and of `whoami` puts after the endpoint, as the
// application line does for its name: nothing for a flag, "  (from .tess.yml)",
// "  (from $TESS_ENDPOINT)", "  (from --staging)", "  (default)".
std::string endpointNote(std::string_view source);

// Whether a token from `tokenSource` (a source word, or "prompt" for one typed in)
// may be sent to the endpoint in effect. Only encrypted, or to a loopback address;
// and an endpoint that the project file chose gets no token but the project file's
// own, unless it is the built-in production or staging endpoint: a cloned repository
// must not decide where the user's token goes. A refusal says how to allow it.
base::Result<void> checkTokenDestination(const GlobalOptions& options, std::string_view tokenSource);

// Refuses an endpoint that is neither https nor a loopback address, naming where it
// came from (`origin`, as endpointOrigin words it).
base::Result<void> checkEncrypted(const std::string& endpoint, std::string_view origin);

// The message of commands that need a token and found none.
inline constexpr const char* kNoTokenMessage =
    "no API token: run `tess login`, pass --token, set $TESS_TOKEN, or put `token:` in .tess.yml";

// Why there is no token: kNoTokenMessage (naming `endpoint` when given), or what was
// wrong with the credential store.
base::Error noTokenError(const ResolvedToken& token, const std::string& endpoint = "");

class Environment {
public:
  explicit Environment(base::IOStreams io, base::Clock& clock = base::systemClock(),
                       TerminalHooks terminal = TerminalHooks::system());
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  base::IOStreams io;
  base::Clock& clock;
  TerminalHooks terminal;
  GlobalOptions options;

  // Whether someone at a terminal can answer (no CI, input from a terminal).
  bool interactive() const;
  // The first key typed, read in raw mode; no queue when not interactive.
  std::pair<KeyQueue, RestoreAction> keyPress() const;
  base::Result<void> sleep(const base::Context& ctx, base::Duration d) const;

  // A started status line on standard output or error, animated and coloured as that
  // stream allows, on this environment's clock.
  std::unique_ptr<ui::Spinner> outSpinner(std::string label) const;
  std::unique_ptr<ui::Spinner> errSpinner(std::string label) const;
  // A link as standard output or error can show it.
  std::string outLink(std::string_view text, std::string_view url) const;
  std::string errLink(std::string_view text, std::string_view url) const;

  // The reader every prompt of the run shares, made on first use over standard input,
  // so that lines one prompt buffered are not lost to the next.
  AnswerReader& answerReader();

  // The token in effect and where it came from, resolved on first use; empty when
  // there is none (or the one found was refused).
  const ResolvedToken& token();
  // Makes `token` the one in effect (one pasted at a prompt); a client built with the
  // previous one is dropped.
  void useToken(Resolved token);
  // A client for the endpoint in effect, authenticated with the token in effect;
  // kNoTokenMessage when there is no token.
  base::Result<client::Client> client();

  // Prints "warning: <text>" on standard error, once per text in this run.
  void warnOnce(const std::string& text);

private:
  std::optional<ResolvedToken> token_;
  std::set<std::string> warned_;
  std::optional<client::Client> client_;
  std::unique_ptr<AnswerReader> answerReader_;
};

}  // namespace tess::cli
