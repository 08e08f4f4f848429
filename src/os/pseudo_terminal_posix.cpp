/*
 * Runs a function in a forked child whose standard streams are a new pseudo-terminal, and lets the
 * parent type into it and read from the master side. readSome is the one poll-and-read step that
 * appends to output_. readUntil and wait loop over it against a deadline, and wait also reaps the
 * child, so the destructor kills only a child still unreaped.
 */
#include "os/pseudo_terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "base/os_error.h"

namespace tess::os {

base::Result<PtyProcess> PtyProcess::spawn(std::function<int()> fn, unsigned short cols, unsigned short rows) {
  struct winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  int master = -1;
  // Flushing before the fork keeps buffered stdio output from being written twice, once by each
  // process.
  std::fflush(nullptr);
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return base::failf("forkpty: {}", base::errnoText(errno));
  if (pid == 0) {
    int code = 1;
    try {
      code = fn();
    } catch (...) {
      // An exception from fn must not unwind into the parent's code inside the child; 125 marks
      // it.
      code = 125;
    }
    // _exit skips atexit handlers and static destructors, so stdio is flushed by hand first.
    std::fflush(nullptr);
    ::_exit(code);
  }
  return PtyProcess(pid, master);
}

PtyProcess::PtyProcess(PtyProcess&& o) noexcept
    : pid_(o.pid_), master_(o.master_), reaped_(o.reaped_), status_(o.status_),
      output_(std::move(o.output_)) {
  // A moved-from object owns nothing, so its destructor neither kills nor closes.
  o.pid_ = -1;
  o.master_ = -1;
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

base::Result<void> PtyProcess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::failf("write to terminal: {}", base::errnoText(errno));
    }
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

PtyProcess::ReadStep PtyProcess::readSome(base::Duration timeout) {
  struct pollfd p{master_, POLLIN, 0};
  int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
  // A deadline already past polls without waiting; a negative value would make poll block forever.
  int r = ::poll(&p, 1, ms < 0 ? 0 : ms);
  if (r == 0) return ReadStep::idle;
  if (r < 0) return errno == EINTR ? ReadStep::idle : ReadStep::ended;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  // EIO: every slave descriptor is closed, the child has gone.
  if (n <= 0) return ReadStep::ended;
  output_.append(buf, size_t(n));
  return ReadStep::data;
}

bool PtyProcess::readUntil(std::string_view want, base::Duration timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (output_.find(want) == std::string::npos) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= base::Duration::zero() || readSome(left) == ReadStep::ended) return false;
  }
  return true;
}

base::Result<int> PtyProcess::wait(base::Duration timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!reaped_) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        status_ = st;
      }
    }
    // Drain what the child wrote before it ended.
    auto step = readSome(reaped_ ? base::Duration::zero() : std::chrono::milliseconds(20));
    // Stops only after the child is reaped and a read brings nothing more.
    if (reaped_ && step != ReadStep::data) break;
    if (std::chrono::steady_clock::now() >= until) return base::failf("child {} did not exit in time", pid_);
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // For example, a child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return base::fail(base::Error("child ended in an unknown way"));
}

}  // namespace tess::os
