// Replacing from a folder this user cannot write, as Linux permissions forbid it.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "selfupdate/replace.h"
#include "selfupdate/replace_executable_test.h"

namespace tess::selfupdate {
namespace {

// Runs fn as an unprivileged user: in a child that drops to nobody when this test runs
// as root (root writes anywhere), in-process otherwise. Returns fn's text.
std::optional<std::string> asUnprivileged(const std::function<std::string()>& fn) {
  if (geteuid() != 0) return fn();
  struct passwd* nobody = getpwnam("nobody");
  if (!nobody) return std::nullopt;
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
    std::string text = fn();
    ssize_t ignored = ::write(fds[1], text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

TEST_F(ReplaceExecutable, UnwritableDirectoryIsReportedWithTheManualInstall) {
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  auto text = asUnprivileged([&] {
    auto r = replaceExecutable(exe, 0751, "new binary", "https://api.example");
    if (r) return std::string("replaced");
    const ErrNotWritable* e = r.error().find<ErrNotWritable>();
    if (!e || e->path != exe || e->origin != "https://api.example") return "other error: " + r.error().text();
    return r.error().text();
  });
  chmod(dir.c_str(), 0755);
  if (!text) GTEST_SKIP() << "no unprivileged user (nobody) to run as";
  EXPECT_EQ(*text, exe +
                       " is not writable by this user, so tess cannot replace itself\n"
                       "install the new version by hand instead:\n"
                       "    curl -fsSL https://api.example/install.sh | sh");
  EXPECT_EQ(read(exe), "old binary");
  EXPECT_EQ(files(), std::vector<std::string>{"tess"});
}

}  // namespace
}  // namespace tess::selfupdate
