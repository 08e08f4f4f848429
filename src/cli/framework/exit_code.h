// How a command's outcome becomes the process exit code.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace tess::cli {

// Causes the interrupt router gives the root context.
extern const base::Error errInterrupted;  // "interrupted"
extern const base::Error errTerminated;   // "terminated"
// A SIGHUP (a closed terminal, a dropped SSH session) ends tess as SIGTERM does, so
// it is(errTerminated) as well; only its exit code differs.
extern const base::Error errHangup;  // "hung up"

// The cause the router gives for sig: errInterrupted, errHangup or errTerminated.
base::Error signalCause(int sig);

// 129 after a hang-up, 143 after SIGTERM, `otherwise` for any other cause.
int terminationCode(const base::Error& cause, int otherwise);
// How an ending by signal is told: "tess received SIGHUP" or "tess received SIGTERM".
std::string terminationText(const base::Error& cause);

// Payload of an error that carries its own exit code.
struct ExitCodePayload {
  int code;
};

// An error with the text of `err` that makes the process exit with `code`.
base::Error exitError(int code, base::Error err);

// The exit code for the command's result, given the root context.
int exitCode(const base::Context& root, const base::Result<void>& result);

}  // namespace tess::cli
