// Who owns a project file, as Linux numbers users.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/project.h"
#include "config/project_file_test.h"

namespace fs = std::filesystem;
using tess::config::loadProject;
using tess::config::ProjectFile;

namespace {

// The ownership rule as an ordinary user sees it. Tests run as root, for whom "mine"
// and "root's" are the same owner, so a forked child becomes nobody: its own file
// and root's are read, another user's is refused, and the search does not climb into
// a folder that is not its own (root's included).
TEST_F(ProjectFile, OwnershipRuleForAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other users and to become nobody";
  constexpr uid_t kNobody = 65534, kOther = 4242;
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  struct Case {
    std::string dir;
    uid_t fileOwner;
    std::string want;  // the app read, "-" for none, else the refusal
  } cases[] = {
      {"mine", kNobody, "mine"},
      {"rootfile", 0, "rootfile"},
      {"other", kOther,
       "refusing " + (root_ / "other/.tess.yml").string() +
           ": the file belongs to uid 4242, not to you \u2014 a project file decides where your token and files are "
           "sent; check it, then take it over (chown) or remove it"},
      {"above/proj", 0, "-"},
  };
  for (const auto& c : cases) {
    fs::path file = c.dir == "above/proj" ? root_ / "above/.tess.yml" : root_ / c.dir / ".tess.yml";
    write(fs::relative(file, root_), "app: " + c.dir + "\n");
    fs::create_directories(root_ / c.dir);
    ASSERT_EQ(::chown((root_ / c.dir).c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
  }

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    std::string report;
    for (const auto& c : cases) {
      if (::chdir((root_ / c.dir).c_str()) != 0) ::_exit(3);
      auto p = loadProject("");
      report += (p ? (p->app.empty() ? "-" : p->app) : p.error().text()) + "\n";
    }
    ssize_t n = ::write(fds[1], report.data(), report.size());
    ::_exit(n == ssize_t(report.size()) ? 0 : 4);
  }
  ::close(fds[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::string want;
  for (const auto& c : cases) want += c.want + "\n";
  EXPECT_EQ(report, want);
}

}  // namespace
