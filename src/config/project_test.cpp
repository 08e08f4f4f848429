#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "config/project.h"

namespace fs = std::filesystem;
using tess::config::loadProject;

namespace {

class ProjectFile : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tess-project-XXXXXX";
    root_ = mkdtemp(tmpl);
    old_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(root_);
  }
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  fs::path root_, old_;
};

TEST_F(ProjectFile, NearestFileUpwardsWinsAndFilesAreRelativeToIt) {
  write("repo/.tess.yml", "app: outer\n");
  write("repo/sub/.tess.yaml", "app: inner\nfiles:\n  - compose/base.yml\n  - /abs/x.yml\n");
  fs::create_directories(root_ / "repo/sub/deep/er");
  fs::current_path(root_ / "repo/sub/deep/er");
  auto p = loadProject("");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->app, "inner");
  EXPECT_EQ(p->path, (root_ / "repo/sub/.tess.yaml").string());
  EXPECT_EQ(p->composeFiles(),
            (std::vector<std::string>{(root_ / "repo/sub/compose/base.yml").string(), "/abs/x.yml"}));
}

TEST_F(ProjectFile, DirectoryNamedLikeTheFileIsSkippedAndNoneIsNoError) {
  fs::create_directories(root_ / "a/.tess.yml");
  fs::current_path(root_ / "a");
  auto p = loadProject("");
  ASSERT_TRUE(p) << p.error().text();
  // Nothing found up to the root unless the machine has a stray file above /tmp.
  if (p->path.empty()) EXPECT_TRUE(p->app.empty());
  else EXPECT_NE(p->path, (root_ / "a/.tess.yml").string());
}

TEST_F(ProjectFile, Values) {
  write("full.yml",
        "app: shop\ndeployment: main\norg: acme\nendpoint: http://x\ntoken: t\nfile: one.yml\n"
        "dry-run: true\nno-browser: yes\non-interrupt: detach\nprotection:\n  mode: basic\n"
        "  username: u\n  password: p\n");
  auto p = loadProject((root_ / "full.yml").string());
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->deployment, "main");
  EXPECT_EQ(p->file, std::vector<std::string>{"one.yml"});
  EXPECT_TRUE(p->dryRun);
  EXPECT_TRUE(p->noBrowser);
  ASSERT_TRUE(p->protection);
  EXPECT_EQ(p->protection->password, "p");
  EXPECT_EQ(p->composeFiles(), std::vector<std::string>{(root_ / "one.yml").string()});

  write("empty.yml", "");
  auto e = loadProject((root_ / "empty.yml").string());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->path, (root_ / "empty.yml").string());
  EXPECT_TRUE(e->composeFiles().empty());
  EXPECT_FALSE(e->protection);

  write("nofiles.yml", "files:\n");
  EXPECT_TRUE(loadProject((root_ / "nofiles.yml").string())->files.empty());

  // Only the first document is read; reading them all never finished on ",x".
  write("two.yml", "app: first\n---\napp: second\n");
  EXPECT_EQ(loadProject((root_ / "two.yml").string())->app, "first");
  write("comma.yml", ",x\n");
  auto c = loadProject((root_ / "comma.yml").string());
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_TRUE(c->app.empty());
}

TEST_F(ProjectFile, Errors) {
  std::string dir = root_.string();
  struct Case {
    std::string name, text, want;
  } cases[] = {
      {"map.yml", "app: a\nfiles:\n  x: y\n", "parse " + dir + "/map.yml: line 3: expected a string or a list of strings"},
      {"both.yml", "files: a.yml\nfile: b.yml\n", "parse " + dir + "/both.yml: set either `files` or `file`, not both"},
      {"typo.yml", "ap: shop\n", "parse " + dir + "/typo.yml: line 1: unknown key \"ap\""},
      {"bad.yml", "app: [unclosed\n", "parse " + dir + "/bad.yml: line "},
      {"bool.yml", "dry-run: sometimes\n", "parse " + dir + "/bool.yml: line 1: dry-run must be true or false"},
      {"twice.yml", "app: a\norg: o\napp: b\n",
       "parse " + dir + "/twice.yml: line 3: \"app\" is given twice (first on line 1) \u2014 keep one"},
      {"twice-gate.yml", "protection:\n  mode: basic\n  mode: none\n",
       "parse " + dir + "/twice-gate.yml: line 3: \"mode\" is given twice (first on line 2)"},
  };
  for (auto& c : cases) {
    write(c.name, c.text);
    auto p = loadProject((root_ / c.name).string());
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error().text().rfind(c.want, 0), 0u) << p.error().text();
  }
  auto missing = loadProject(dir + "/missing.yml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "read " + dir + "/missing.yml: no such file or directory");

  fs::create_directories(root_ / "adir");
  auto directory = loadProject(dir + "/adir");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().text(),
            "read " + dir + "/adir: is a directory \u2014 name the project file itself, such as " + dir +
                "/adir/.tess.yml");

  write("two/.tess.yml", "");
  write("two/.tess.yaml", "app: x\n");
  fs::current_path(root_ / "two");
  auto both = loadProject("");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().text(), "both .tess.yml and .tess.yaml exist in " + dir + "/two: keep one");
}

// The search ends after the repository root and after the home directory: a file
// above them belongs to whoever owns the shared folder, not to this project.
TEST_F(ProjectFile, SearchStopsAtTheRepositoryRootAndAtHome) {
  write("outer/.tess.yml", "app: planted\n");
  write("outer/repo/.git", "gitdir: elsewhere\n");  // a worktree's .git is a file
  fs::create_directories(root_ / "outer/repo/sub");
  fs::create_directories(root_ / "outer/home/proj");
  struct HomeFor {
    std::optional<std::string> saved;
    explicit HomeFor(const fs::path& home) {
      if (const char* h = std::getenv("HOME")) saved = h;
      ::setenv("HOME", home.c_str(), 1);
    }
    ~HomeFor() { saved ? ::setenv("HOME", saved->c_str(), 1) : ::unsetenv("HOME"); }
  } home(root_ / "outer/home");
  struct Case {
    std::string cwd, wantPath;
  } cases[] = {
      {"outer/repo/sub", ""},
      {"outer/home/proj", ""},
      {"outer", (root_ / "outer/.tess.yml").string()},
  };
  for (auto& c : cases) {
    fs::current_path(root_ / c.cwd);
    auto p = loadProject("");
    ASSERT_TRUE(p) << c.cwd << ": " << p.error().text();
    EXPECT_EQ(p->path, c.wantPath) << c.cwd;
  }
  write("outer/repo/.tess.yml", "app: mine\n");
  fs::current_path(root_ / "outer/repo/sub");
  EXPECT_EQ(loadProject("")->app, "mine");
}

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
