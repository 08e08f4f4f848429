// The entry: give closed standard descriptors /dev/null, write no core file, ignore
// SIGPIPE (a closed pipe is a write error like any other), block the signals every
// thread leaves to the signal thread, make the environment every command runs in over
// the process's own streams, run the chosen command with the root context (an
// exception that still escapes it becomes an internal error, after the unwinding has
// removed the temporary files it owned), print a failure once, and exit with the
// code the outcome calls for.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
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
#include "os/name_services.h"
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

// pthread_create passes on what the kernel answered; a seccomp filter that predates
// clone3 answers it with EPERM instead of ENOSYS, and the C library then does not fall
// back to clone.
bool isRefusedThread(const std::system_error& e) { return e.code() == std::errc::operation_not_permitted; }

const char* const refusedThreadMessage =
    "could not start a thread: the system refused it (operation not permitted). A container whose "
    "seccomp profile refuses the clone3 system call does this (Docker before 20.10.10, for one): "
    "update the container runtime, or run the container with a seccomp profile that allows clone3";

// The command's outcome; an exception it let escape is a fault of tess, reported as
// one. Catching it here is what runs the destructors that remove temporary files.
tess::base::Result<void> runCommand(tess::cli::Command& cmd, const tess::base::Context& root,
                                    tess::base::IOStreams& io, const std::vector<std::string>& args) {
  try {
    return cmd.execute(root, io, args);
  } catch (const std::system_error& e) {
    if (isRefusedThread(e)) return tess::base::failf("{}", refusedThreadMessage);
    return tess::base::failf("internal error: {} \u2014 this is a fault in tess; please report it", e.what());
  } catch (const std::exception& e) {
    return tess::base::failf("internal error: {} \u2014 this is a fault in tess; please report it", e.what());
  } catch (...) {
    return tess::base::failf("internal error: an unknown exception \u2014 this is a fault in tess; please report it");
  }
}

}  // namespace

int main(int argc, char** argv) {
  tess::os::disableCoreDumps();
  tess::os::useBuiltInNameServicesWhenStatic();
  tess::os::blockHandledSignals();

  tess::base::Context root = tess::base::Context::background().withCancel();
  std::optional<tess::os::SignalThread> signals;
  try {
    signals.emplace([root](int sig) { tess::cli::routeSignal(sig, root); }, tess::cli::notifyWindowChange);
  } catch (const std::system_error& e) {
    if (!isRefusedThread(e)) throw;
    std::fprintf(stderr, "tess: %s\n", refusedThreadMessage);
    return 1;
  }

  tess::cli::Environment env(tess::os::standardStreams());
  auto cmd = tess::cli::newRootCmd(env, {tess::stamp::version, tess::stamp::commit, tess::stamp::buildTime});
  std::vector<std::string> args(argv + 1, argv + argc);
  tess::base::Result<void> result = runCommand(*cmd, root, env.io, args);

  signals->stop();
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
