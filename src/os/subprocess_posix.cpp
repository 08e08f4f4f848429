/*
 * Starts a program and runs it to completion on POSIX. findExecutable resolves the name against
 * PATH, and ChildEnvironment copies environ without TESS_TOKEN. runProcess then starts the child
 * with posix_spawn on three close-on-exec pipes. One poll loop waits on the context's wake
 * descriptor, both output pipes and a non-blocking stdin pipe until both outputs reach end of
 * file. On failure the child is killed. The child is always reaped before returning.
 */
#include "os/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/os_error.h"
#include "base/text_format.h"
#include "os/context_wake_posix.h"

extern char** environ;

namespace tess::os {

std::optional<std::string> findExecutable(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // A name containing a slash is taken as a path and only checked for execute permission; PATH is
  // not searched.
  if (name.find('/') != std::string_view::npos)
    return ::access(std::string(name).c_str(), X_OK) == 0 ? std::optional<std::string>(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  // Only an unset PATH uses this fixed list. A set but empty PATH yields one empty entry, which
  // means the current directory.
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    auto dir = dirs.substr(0, colon);
    // An empty entry stands for the current directory: with "/bin::/usr/bin", "./name" is tried
    // second.
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

ChildEnvironment::ChildEnvironment() {
  // The match includes the '=', so only the exact name is dropped and TESS_TOKEN_HINT survives.
  static constexpr std::string_view kDropped = "TESS_TOKEN=";
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with(kDropped)) entries_.emplace_back(*e);
  // Pointers are taken only after entries_ is complete, so no later growth of entries_ can move
  // the strings they point at.
  for (auto& e : entries_) pointers_.push_back(e.data());
  pointers_.push_back(nullptr);
}

namespace {

// Owns both ends of a pipe and closes whichever are still open, so every early return releases
// them. closeEnd sets the slot to -1, so an end is never closed twice.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void closeEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

// A child killed by SIGKILL (9) reports 137. Any status that is neither an exit nor a signal gives
// -1.
int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

base::Result<ProcessExit> runProcess(const base::Context& ctx, const std::vector<std::string>& argv,
                                     std::string_view input,
                                     const std::function<base::Result<void>(std::string_view)>& onStdout) {
  if (argv.empty()) return base::failf("run: no program");
  auto exe = findExecutable(argv[0]);
  if (!exe) return base::failf("exec: {}: executable file not found in $PATH", base::quote(argv[0]));
  Pipe in, out, err;
  // Close-on-exec keeps these descriptors out of the child. Only the dup2 copies on 0, 1 and 2
  // reach it, since dup2 targets lose that flag.
  if (::pipe2(in.fd, O_CLOEXEC) || ::pipe2(out.fd, O_CLOEXEC) || ::pipe2(err.fd, O_CLOEXEC))
    return base::failf("pipe: {}", base::errnoText(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child reads the stdin pipe's read end and writes the write ends of the output pipes.
  posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
  // The child starts with the default signal mask and handlers, whatever this
  // process blocks for its signal thread.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags the mask and default set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  ChildEnvironment env;
  int rc = posix_spawn(&pid, exe->c_str(), &fa, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) return base::failf("fork/exec {}: {}", *exe, base::errnoText(rc));
  // The parent's copies of the child's ends must be closed, or reading stdout would never see end
  // of file while this process still holds a writer.
  in.closeEnd(0);
  out.closeEnd(1);
  err.closeEnd(1);
  ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
  // With no input, stdin is closed at once and the child sees end of file immediately.
  if (input.empty()) in.closeEnd(1);

  ProcessExit result;
  std::optional<base::Error> failure;
  char buf[64 << 10];
  ContextWake wake(ctx);
  // The loop ends only when both output pipes are closed. A still-open stdin end is closed by
  // Pipe's destructor.
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    pollfd fds[4];
    int n = 0;
    // The wake descriptor is always at index 0, which the cancellation check below relies on.
    fds[n++] = {wake.fd(), POLLIN, 0};
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (out.fd[0] >= 0) outIdx = n, fds[n++] = {out.fd[0], POLLIN, 0};
    if (err.fd[0] >= 0) errIdx = n, fds[n++] = {err.fd[0], POLLIN, 0};
    if (in.fd[1] >= 0) inIdx = n, fds[n++] = {in.fd[1], POLLOUT, 0};
    // A timeout of -1 waits indefinitely, so only the wake descriptor can end a wait early.
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      failure = base::errorf("poll: {}", base::errnoText(errno));
      break;
    }
    // Cancellation is checked before any ready data is handled. It falls back to errCanceled when
    // the context gives no error.
    if (fds[0].revents) {
      failure = ctx.err().value_or(base::errCanceled);
      break;
    }
    if (inIdx >= 0 && fds[inIdx].revents) {
      // A child that stops reading early is not an error of ours; SIGPIPE is kept
      // off this thread while writing.
      sigset_t pipeSet, old;
      sigemptyset(&pipeSet);
      sigaddset(&pipeSet, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
      // Partial writes are normal here. If the pipe takes 65536 bytes of a 100000-byte input,
      // 34464 remain for the next poll round.
      auto w = ::write(in.fd[1], input.data(), input.size());
      if (w < 0 && errno == EPIPE) {
        timespec zero{0, 0};
        // A SIGPIPE raised while blocked stays pending. Consuming it with a zero timeout stops it
        // from being delivered once the old mask is restored.
        sigtimedwait(&pipeSet, nullptr, &zero);
      }
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      if (w > 0) input.remove_prefix(static_cast<size_t>(w));
      // EAGAIN and EINTR retry next round. Any other error, such as EPIPE, or having written
      // everything, closes stdin.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) in.closeEnd(1);
    }
    if (outIdx >= 0 && fds[outIdx].revents) {
      auto r = ::read(out.fd[0], buf, sizeof buf);
      // End of file or a real read error removes the pipe from the poll set; EINTR leaves it to be
      // read again.
      if (r <= 0 && !(r < 0 && errno == EINTR)) out.closeEnd(0);
      // Without a callback the data is still read and dropped, so the child never blocks on a full
      // pipe.
      if (r > 0 && onStdout) {
        if (auto ok = onStdout(std::string_view(buf, static_cast<size_t>(r))); !ok) {
          failure = ok.error();
          break;
        }
      }
    }
    if (errIdx >= 0 && fds[errIdx].revents) {
      auto r = ::read(err.fd[0], buf, sizeof buf);
      if (r <= 0 && !(r < 0 && errno == EINTR)) err.closeEnd(0);
      // Standard error is kept in full with no size limit.
      if (r > 0) result.stderrText.append(buf, static_cast<size_t>(r));
    }
  }
  // Only a failure kills the child. Otherwise both outputs have closed and the child is simply
  // waited for.
  if (failure) ::kill(pid, SIGKILL);
  int status = 0;
  // The child is reaped on every path, including after SIGKILL.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A failure wins over whatever exit status the child reached.
  if (failure) return base::fail(*failure);
  result.code = exitCode(status);
  return result;
}

}  // namespace tess::os
