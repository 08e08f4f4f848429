// The entry: give closed standard descriptors /dev/null, write no core file, ignore
// SIGPIPE (a closed pipe is a write error like any other), block the signals every
// thread leaves to the signal thread, make the environment every command runs in over
// the process's own streams, run the chosen command with the root context (an
// exception that still escapes it becomes an internal error, after the unwinding has
// removed the temporary files it owned), print a failure once, and exit with the
// code the outcome calls for.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/context.h"
#include "os/fd_output.h"
#include "os/standard_streams.h"
#include "base/iostreams.h"
#include "cli/commands/root.h"
#include "cli/follow/explain.h"
#include "cli/framework/api_advice.h"
#include "cli/framework/environment.h"
#include "cli/framework/exit_code.h"
#include "cli/framework/signal_router.h"
#include "cli/framework/terminal_hooks.h"
#include "os/process_start.h"
#include "os/signals.h"
#include "os/standard_streams.h"
#include "ui/safe_text.h"

namespace tess::stamp {
extern const char* const version;
extern const char* const commit;
extern const char* const buildTime;
}  // namespace tess::stamp

namespace {

// Started with 0, 1 or 2 closed, the next descriptor opened would be read or written
// as a standard stream. Runs before any static initialiser of the program can open one.
__attribute__((constructor(101))) void fillStandardDescriptors() { tess::os::fillStandardDescriptors(); }

// The command's outcome; an exception it let escape is a fault of tess, reported as
// one. Catching it here is what runs the destructors that remove temporary files.
tess::base::Result<void> runCommand(tess::cli::Command& cmd, const tess::base::Context& root,
                                    tess::base::IOStreams& io, const std::vector<std::string>& args) {
  try {
    return cmd.execute(root, io, args);
  } catch (const std::exception& e) {
    return tess::base::failf("internal error: {} \u2014 this is a fault in tess; please report it", e.what());
  } catch (...) {
    return tess::base::failf("internal error: an unknown exception \u2014 this is a fault in tess; please report it");
  }
}

}  // namespace

int main(int argc, char** argv) {
  tess::os::disableCoreDumps();
  tess::os::blockHandledSignals();

  tess::base::Context root = tess::base::Context::background().withCancel();
  tess::os::SignalThread signals([root](int sig) { tess::cli::routeSignal(sig, root); },
                                 tess::cli::notifyWindowChange);

  tess::cli::Environment env(tess::os::standardStreams());
  auto cmd = tess::cli::newRootCmd(env, {tess::stamp::version, tess::stamp::commit, tess::stamp::buildTime});
  std::vector<std::string> args(argv + 1, argv + argc);
  tess::base::Result<void> result = runCommand(*cmd, root, env.io, args);

  signals.stop();
  // Output that never arrived (a full disk, a closed pipe) is a failure of the command
  // that printed it, whatever the command itself thought.
  if (auto written = tess::os::flushOutput(*env.io.out); !written && result)
    result = tess::base::fail(tess::base::wrap(written.error(), "could not write to standard output"));
  // A reader that went away (`tess logs web | head -2`) ends the command quietly, with
  // the status a shell expects, whatever the command made of the failed write.
  if (tess::os::readerWentAway(*env.io.out)) {
    root.cancel();
    env.io.err->flush();
    return tess::os::kReaderGoneExitCode;
  }
  if (!result) {
    // The message may quote the platform; only the links tess made in it may stay.
    std::string text = tess::cli::explain(tess::cli::adviseOnAPIError(env, result.error())).text();
    // On a terminal the prefix is red, so the failure stands out from the progress above it.
    bool color = env.io.errDisplay().color;
    *env.io.err << (color ? "\x1b[1;31mtess:\x1b[0m " : "tess: ")
                << (color ? tess::ui::safeTextKeepingLinks(text) : tess::ui::safeText(text)) << std::endl;
  }
  int code = tess::cli::exitCode(root, result);
  root.cancel();
  env.io.out->flush();
  env.io.err->flush();
  return code;
}
