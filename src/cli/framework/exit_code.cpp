/*
 * Turns the causes put on the root context for signals, and errors that carry an ExitCodePayload,
 * into the process's exit code and into the line that reports an ending by signal.
 */
#include "cli/framework/exit_code.h"

#include "os/signals.h"

#include <csignal>

namespace tess::cli {

const base::Error errInterrupted("interrupted");
const base::Error errTerminated("terminated");
const base::Error errHangup = base::Error::withCause("hung up", errTerminated);

base::Error signalCause(int sig) {
  if (sig == SIGINT) return errInterrupted;
  return sig == SIGHUP ? errHangup : errTerminated;
}

int terminationCode(const base::Error& cause, int otherwise) {
  // Hang-up is tested first because errHangup is also errTerminated, so the other order would give
  // 143 for it.
  if (cause.is(errHangup)) return 129;
  return cause.is(errTerminated) ? 143 : otherwise;
}

std::string terminationText(const base::Error& cause) {
  return cause.is(errHangup) ? "tess received SIGHUP" : "tess received SIGTERM";
}

base::Error exitError(int code, base::Error err) {
  std::string text = err.text();
  return base::Error::withPayload(ExitCodePayload{code}, std::move(text), std::move(err));
}

int exitCode(const base::Context& root, const base::Result<void>& result) {
  if (!result) {
    // The system keeps the low eight bits of a status; a failure must not read as 0.
    if (auto* p = result.error().find<ExitCodePayload>()) return (p->code & 0xff) == 0 ? 1 : p->code;
  }
  int otherwise = result ? 0 : 1;
  // A payload code wins over a signal cause. errInterrupted matches neither test in
  // terminationCode, so Ctrl-C keeps 0 or 1.
  if (auto cause = root.cause()) return terminationCode(*cause, otherwise);
  return otherwise;
}

}  // namespace tess::cli
