#include "selfupdate/replace.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/file_names.h"

namespace tess::selfupdate {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class ReplaceExecutable : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tess-replace-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    exe = (dir / "tess").string();
    write(exe, "old binary");
    ASSERT_EQ(chmod(exe.c_str(), 0751), 0);
  }
  void TearDown() override { fs::remove_all(dir); }

  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Every file in the directory, so a stray temporary or ".old" shows up.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
  std::string exe;
};

TEST_F(ReplaceExecutable, InstallsWithTheOldPermissionsAndLeavesNothingBehind) {
  write(exe + ".old", "left by an earlier update");
  ASSERT_TRUE(replaceExecutable(exe, 0751, "new binary", "http://e"));
  EXPECT_EQ(read(exe), "new binary");
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0751));
  EXPECT_EQ(files(), std::vector<std::string>{"tess"});
}

TEST_F(ReplaceExecutable, TheOldBinaryIsAtItsPathBetweenTheStepsAndAfterAFailure) {
  // The moment between keeping the backup and renaming the staged file in, where a
  // killed update stops: the old binary is at its path and at the backup name.
  FileSteps steps = FileSteps::system();
  std::string seen;
  steps.rename = [&](const std::string&, const std::string&) {
    seen = read(exe) + "|" + read(exe + ".old");
    return EIO;
  };
  auto r = replaceExecutable(exe, 0751, "new binary", "http://e", steps);
  ASSERT_FALSE(r);
  EXPECT_EQ(seen, "old binary|old binary");
  EXPECT_THAT(r.error().text(), StartsWith("installing the new binary: rename " + dir.string() + "/.tess-update-"));
  EXPECT_THAT(r.error().text(), HasSubstr("input/output error"));
  EXPECT_EQ(read(exe), "old binary");
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0751));
  EXPECT_EQ(files(), std::vector<std::string>{"tess"});
}

// As on Windows, where the running binary can only be renamed: it moves to the
// backup name, and a failed install moves it back.
TEST_F(ReplaceExecutable, MovingTheRunningBinaryAsideInstallsOrPutsItBack) {
  for (bool installFails : {false, true}) {
    write(exe, "old binary");
    write(exe + ".old", "the binary an earlier update moved aside");
    FileSteps steps = FileSteps::system();
    steps.moveAside = true;
    steps.link = [](const std::string&, const std::string&) { return EPERM; };  // never used
    std::string seen;
    steps.rename = [&](const std::string& from, const std::string& to) {
      if (to == exe && from != exe + ".old") {
        seen = std::string(fs::exists(exe) ? "path taken" : "path free") + "|" + read(exe + ".old");
        if (installFails) return EACCES;
      }
      return os::renameFile(from, to);
    };
    auto r = replaceExecutable(exe, 0751, "new binary", "http://e", steps);
    EXPECT_EQ(r.has_value(), !installFails) << installFails;
    EXPECT_EQ(seen, "path free|old binary");
    EXPECT_EQ(read(exe), installFails ? "old binary" : "new binary");
    EXPECT_EQ(files(), std::vector<std::string>{"tess"}) << installFails;
  }
}

TEST_F(ReplaceExecutable, KeepingTheBackupFails) {
  struct Case {
    int err;
    bool notWritable;
  };
  for (Case c : {Case{EPERM, true}, Case{EACCES, true}, Case{EXDEV, false}}) {
    FileSteps steps = FileSteps::system();
    steps.link = [&](const std::string&, const std::string&) { return c.err; };
    auto r = replaceExecutable(exe, 0751, "new binary", "http://e", steps);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().find<ErrNotWritable>() != nullptr, c.notWritable) << r.error().text();
    if (!c.notWritable) {
      EXPECT_THAT(r.error().text(), StartsWith("keeping a backup of the current binary: link "));
    }
    EXPECT_EQ(read(exe), "old binary");
    EXPECT_EQ(files(), std::vector<std::string>{"tess"});
  }
}

TEST_F(ReplaceExecutable, ConcurrentUpdatesNeverLeaveThePathEmpty) {
  std::atomic<int> missing{0};
  auto run = [&](const std::string& bytes) {
    FileSteps steps = FileSteps::system();
    steps.rename = [&](const std::string& from, const std::string& to) {
      if (!fs::exists(exe) || !fs::exists(exe + ".old")) ++missing;
      return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    for (int i = 0; i < 30; ++i)
      if (!replaceExecutable(exe, 0751, bytes, "http://e", steps)) ++missing;
  };
  std::thread a(run, "binary a"), b(run, "binary b");
  a.join();
  b.join();
  EXPECT_EQ(missing, 0);
  EXPECT_THAT(read(exe), ::testing::AnyOf("binary a", "binary b"));
  EXPECT_EQ(files(), std::vector<std::string>{"tess"});
}

TEST_F(ReplaceExecutable, StagedFilesOfKilledRunsGoOnceADayOld) {
  write(dir / ".tess-update-stale1", "killed");
  write(dir / ".tess-update-fresh1", "running elsewhere");
  auto twoDaysAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(dir / ".tess-update-stale1", twoDaysAgo);
  ASSERT_TRUE(replaceExecutable(exe, 0751, "new binary", "http://e"));
  EXPECT_EQ(files(), (std::vector<std::string>{".tess-update-fresh1", "tess"}));
}

TEST_F(ReplaceExecutable, MissingDirectoryIsNotAPermissionProblem) {
  auto r = replaceExecutable((dir / "gone" / "tess").string(), 0755, "x", "http://e");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find<ErrNotWritable>(), nullptr);
  EXPECT_THAT(r.error().text(), StartsWith("staging the new binary next to " + (dir / "gone" / "tess").string() +
                                           ": open " + (dir / "gone").string() + ": "));
}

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
