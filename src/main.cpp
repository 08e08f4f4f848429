// The entry: give closed standard descriptors /dev/null, write no core file, ignore
// SIGPIPE (a closed pipe is a write error like any other), block the signals every
// thread leaves to the signal thread, make the environment every command runs in over
// the process's own streams, run the chosen command with the root context (an
// exception that still escapes it becomes an internal error, after the unwinding has
// removed the temporary files it owned), print a failure once, and exit with the
// code the outcome calls for.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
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
#include "ui/safe_text.h"

namespace tess::stamp {
extern const char* const version;
extern const char* const commit;
extern const char* const buildTime;
}  // namespace tess::stamp

namespace {

// Signals taken by the signal thread; SIGUSR2 sent to that thread alone stops it.
sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGWINCH);
  sigaddset(&set, SIGUSR2);
  return set;
}

// Started with 0, 1 or 2 closed, the next descriptor opened (an eventfd, a socket)
// would take its number and be read or written as a standard stream. Runs before
// any static initialiser of the program can open one.
__attribute__((constructor(101))) void fillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open takes the lowest free number, which is fd.
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) ::close(got);
  }
}

class SignalThread {
public:
  explicit SignalThread(const tess::base::Context& root) : root_(root) {
    thread_ = std::thread([this] { run(); });
  }

  // After this, signals have their default effect again.
  void stop() {
    stopping_ = true;
    pthread_kill(thread_.native_handle(), SIGUSR2);
    thread_.join();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }

private:
  void run() {
    sigset_t set = handledSignals();
    for (;;) {
      siginfo_t info;
      int sig = sigwaitinfo(&set, &info);
      if (sig < 0) continue;
      if (sig == SIGUSR2) {
        if (stopping_) return;
        continue;
      }
      if (sig == SIGWINCH) {
        tess::cli::notifyWindowChange();
        continue;
      }
      tess::cli::routeSignal(sig, root_);
    }
  }

  tess::base::Context root_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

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
  // A process that holds tokens must not write them to disk in a core file.
  const struct rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set = handledSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  tess::base::Context root = tess::base::Context::background().withCancel();
  SignalThread signals(root);

  tess::cli::Environment env(tess::os::standardStreams());
  auto cmd = tess::cli::newRootCmd(env, {tess::stamp::version, tess::stamp::commit, tess::stamp::buildTime});
  std::vector<std::string> args(argv + 1, argv + argc);
  tess::base::Result<void> result = runCommand(*cmd, root, env.io, args);

  signals.stop();
  // Output that never arrived (a full disk, a closed pipe) is a failure of the command
  // that printed it, whatever the command itself thought.
  if (auto written = tess::os::flushOutput(*env.io.out); !written && result)
    result = tess::base::fail(tess::base::wrap(written.error(), "could not write to standard output"));
  if (!result) {
    // The message may quote the platform; only the links tess made in it may stay.
    std::string text = tess::cli::explain(tess::cli::adviseOnAPIError(env, result.error())).text();
    *env.io.err << "tess: "
                << (env.io.errDisplay().color ? tess::ui::safeTextKeepingLinks(text) : tess::ui::safeText(text))
                << std::endl;
  }
  int code = tess::cli::exitCode(root, result);
  root.cancel();
  env.io.out->flush();
  env.io.err->flush();
  return code;
}
