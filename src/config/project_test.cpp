/*
 * Drives loadProject against real folders made by the ProjectFile fixture. It covers the upward
 * search and where it stops, decoding of every setting, the exact error texts, and paths relative
 * to the project file. Tests that search change the working directory, and the fixture restores it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/project.h"
#include "config/project_file_test.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;
using tess::config::loadProject;
using tess::config::ProjectFile;

namespace {

// Searching from deep/er checks er, deep, then sub, and stops at the first file it finds. repo's
// file is never read.
TEST_F(ProjectFile, NearestFileUpwardsWinsAndFilesAreRelativeToIt) {
  write("repo/.tess.yml", "app: outer\n");
  write("repo/sub/.tess.yaml", "app: inner\nfiles:\n  - compose/base.yml\n  - /abs/x.yml\n");
  fs::create_directories(root_ / "repo/sub/deep/er");
  fs::current_path(root_ / "repo/sub/deep/er");
  auto p = loadProject("");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->app, "inner");
  EXPECT_EQ(p->path, at("repo/sub/.tess.yaml"));
  // A rooted path stays on the project file's drive where paths have drives.
  auto rooted = (root_.root_name() / "/abs/x.yml").make_preferred().string();
  // On POSIX the root name is empty and "/abs/x.yml" is absolute, so it is kept as given. Where
  // paths have drives it is not absolute, so it is joined to the project folder and keeps that
  // folder's drive.
  EXPECT_EQ(p->composeFiles(), (std::vector<std::string>{at("repo/sub/compose/base.yml"), rooted}));
}

// A directory with the file's name does not count as a file, so the search goes on above a.
TEST_F(ProjectFile, DirectoryNamedLikeTheFileIsSkippedAndNoneIsNoError) {
  fs::create_directories(root_ / "a/.tess.yml");
  fs::current_path(root_ / "a");
  auto p = loadProject("");
  ASSERT_TRUE(p) << p.error().text();
  // Nothing found up to the root unless the machine has a stray file above /tmp.
  if (p->path.empty()) EXPECT_TRUE(p->app.empty());
  else EXPECT_NE(p->path, at("a/.tess.yml"));
}

// An explicit path is parsed directly with no search. "yes" decodes as true for a bool setting
// here, although the compose reader keeps it as a String.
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
  // The single relative `file` entry resolves against full.yml's folder, which is root_.
  EXPECT_EQ(p->composeFiles(), std::vector<std::string>{(root_ / "one.yml").string()});

  // An empty file still records its path but has no settings and no protection.
  write("empty.yml", "");
  auto e = loadProject((root_ / "empty.yml").string());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->path, (root_ / "empty.yml").string());
  EXPECT_TRUE(e->composeFiles().empty());
  EXPECT_FALSE(e->protection);

  // A key with no value is null, which reads as an empty list.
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

// Messages are compared as prefixes, so want may end early. bad.yml checks only up to "line ",
// leaving yaml-cpp's wording free.
TEST_F(ProjectFile, Errors) {
  struct Case {
    std::string name, text, want;
  } cases[] = {
      {"map.yml", "app: a\nfiles:\n  x: y\n", "parse " + at("map.yml") + ": line 3: expected a string or a list of strings"},
      {"both.yml", "files: a.yml\nfile: b.yml\n", "parse " + at("both.yml") + ": set either `files` or `file`, not both"},
      {"typo.yml", "ap: shop\n", "parse " + at("typo.yml") + ": line 1: unknown key \"ap\""},
      {"bad.yml", "app: [unclosed\n", "parse " + at("bad.yml") + ": line "},
      {"bool.yml", "dry-run: sometimes\n", "parse " + at("bool.yml") + ": line 1: dry-run must be true or false"},
      {"twice.yml", "app: a\norg: o\napp: b\n",
       "parse " + at("twice.yml") + ": line 3: \"app\" is given twice (first on line 1) \u2014 keep one"},
      {"twice-gate.yml", "protection:\n  mode: basic\n  mode: none\n",
       "parse " + at("twice-gate.yml") + ": line 3: \"mode\" is given twice (first on line 2)"},
  };
  for (auto& c : cases) {
    write(c.name, c.text);
    auto p = loadProject((root_ / c.name).string());
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error().text().rfind(c.want, 0), 0u) << p.error().text();
  }
  // The OS error becomes its errno text after the path.
  auto missing = loadProject(at("missing.yml"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "read " + at("missing.yml") + ": no such file or directory");

  fs::create_directories(root_ / "adir");
  // A directory is refused, and the message suggests the first file name inside it.
  auto directory = loadProject(at("adir"));
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().text(),
            "read " + at("adir") + ": is a directory \u2014 name the project file itself, such as " +
                at("adir/.tess.yml"));

  // Having both names in one folder is an error, even when one of them is empty.
  write("two/.tess.yml", "");
  write("two/.tess.yaml", "app: x\n");
  fs::current_path(root_ / "two");
  auto both = loadProject("");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().text(), "both .tess.yml and .tess.yaml exist in " + at("two") + ": keep one");
}

// The search ends after the repository root and after the home directory: a file
// above them belongs to whoever owns the shared folder, not to this project.
TEST_F(ProjectFile, SearchStopsAtTheRepositoryRoot) {
  // From outer/repo/sub the search checks sub, then repo, where the .git entry ends it before the
  // planted file. Starting in outer finds that file directly.
  write("outer/.tess.yml", "app: planted\n");
  write("outer/repo/.git", "gitdir: elsewhere\n");  // a worktree's .git is a file
  fs::create_directories(root_ / "outer/repo/sub");
  struct Case {
    std::string cwd, wantPath;
  } cases[] = {
      {"outer/repo/sub", ""},
      {"outer", at("outer/.tess.yml")},
  };
  for (auto& c : cases) {
    fs::current_path(root_ / c.cwd);
    auto p = loadProject("");
    ASSERT_TRUE(p) << c.cwd << ": " << p.error().text();
    EXPECT_EQ(p->path, c.wantPath) << c.cwd;
  }
  write("outer/repo/.tess.yml", "app: mine\n");
  fs::current_path(root_ / "outer/repo/sub");
  // A file at the repository root is still read before the search stops there.
  EXPECT_EQ(loadProject("")->app, "mine");
}

TEST_F(ProjectFile, SearchStopsAtHome) {
#ifdef _WIN32
  GTEST_SKIP() << "the home folder there is the profile's known folder, which no variable moves";
#endif
  write("outer/.tess.yml", "app: planted\n");
  fs::create_directories(root_ / "outer/home/proj");
  // With HOME moved to outer/home, the search checks proj, then home, recognises it by device and
  // inode, and stops before outer.
  tess::testing::ScopedEnv home({{"HOME", (root_ / "outer/home").string()}});
  fs::current_path(root_ / "outer/home/proj");
  auto p = loadProject("");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->path, "");
}

}  // namespace
