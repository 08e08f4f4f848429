#include "os/browser.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "os/atomic_file.h"
#include "os/subprocess.h"

namespace tess::os {

base::Result<void> openBrowser(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The opener must not write over our output, must not die with our Ctrl-C (its own
  // session), and must not inherit the signal mask and dispositions of the entry.
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);  // SIGPIPE is ignored here, and an ignored signal stays so across exec
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  ChildEnvironment env;
  int rc = ::posix_spawnp(&pid, "xdg-open", &actions, &attr, const_cast<char**>(argv), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc == ENOENT) return base::failf("exec: \"xdg-open\": executable file not found in $PATH");
  if (rc != 0) return base::failf("start xdg-open: {}", base::errnoText(rc));
  // Not waited for, only reaped whenever it ends.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace tess::os
