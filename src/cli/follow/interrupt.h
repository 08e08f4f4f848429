// What a signal means while a deploy is followed. Ctrl-C on a terminal asks one
// question, detach (stop watching, the deploy carries on, exit 0) or terminate (ask
// the platform to cancel the rollout, exit 130); a second Ctrl-C or an empty answer
// takes the default. Without a terminal, or on SIGTERM, it terminates at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "cli/framework/signal_router.h"
#include "tessclient/client/client.h"
#include "upload/deployment.h"

namespace tess::cli {

class Environment;
class QuestionTerminal;

inline constexpr const char* kDetach = "detach";
inline constexpr const char* kTerminate = "terminate";

// "detach" or "terminate" from --on-interrupt (the flag's value when given), else the
// project file's on-interrupt, else "terminate"; a bad value fails naming where it
// came from.
base::Result<std::string> resolveOnInterrupt(const Environment& env, const std::optional<std::string>& flagValue);

// "detach" or "terminate" for an answer at the question, the fallback for an empty
// one, none for anything else.
std::optional<std::string> parseInterruptAnswer(std::string_view answer, const std::string& fallback);

// What a follow needs to act on a signal.
struct Interruption {
  Environment& env;
  const client::Client& cl;
  std::string app;
  upload::Deployment dep;
  std::string fallback;
  std::shared_ptr<SignalQueue> signals;

  // The follow's result after the signal error sig (errInterrupted or errTerminated)
  // stopped it.
  base::Result<void> resolve(const base::Context& ctx, const base::Error& sig);
  // Asks on tty, reads the answer from standard input.
  std::string ask(QuestionTerminal& tty);
  base::Result<void> detach(const base::Context& ctx);
  base::Result<void> terminate(const base::Context& ctx, const base::Error& sig);
  base::Error cancelRefused(const base::Error& cancelErr, const base::Error& sig);
};

}  // namespace tess::cli
