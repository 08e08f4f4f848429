/*
 * Exercises the repository functions against real directories built under a fresh temporary
 * folder: plain repositories, detached and malformed HEAD files, and linked worktrees whose ".git"
 * is a file. Each test writes the files it needs through the fixture's write helper, then checks
 * the root, branch, application and deployment names.
 */
#include "detect/repo.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tess::detect {
namespace {

namespace fs = std::filesystem;

class RepoTest : public ::testing::Test {
protected:
  tess::testing::TempDir tmp_{"tess-detect-"};
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // Declared after tmp_ so that tmp_ already exists when its path is read; swapping the two
  // members would read an unconstructed object.
  fs::path root_ = tmp_.path();
};

TEST_F(RepoTest, NamesFromRepositoryRootAndBranch) {
  fs::path repo = root_ / "Shop_Front.Web";
  // Writing HEAD also creates the ".git" directory, which is all repoRoot looks for.
  write(repo / ".git" / "HEAD", "ref: refs/heads/Feature/Login_Page\n");
  fs::create_directories(repo / "src" / "deep");

  EXPECT_EQ(repoRoot((repo / "src" / "deep").string()), repo.generic_string());
  EXPECT_EQ(branch((repo / "src").string()), "Feature/Login_Page");
  // The name comes from the repository root, not from the "deep" folder asked about.
  EXPECT_EQ(appName((repo / "src" / "deep").string()), "shop-front-web");
  EXPECT_EQ(deployment((repo / "src").string()), "feature-login-page");
}

TEST_F(RepoTest, OutsideARepositoryTheDirectoryNamesTheApp) {
  fs::path dir = root_ / "Plain Dir";
  fs::create_directories(dir);
  // /tmp is not inside a repository on any sane machine; guard anyway.
  if (repoRoot(dir.string())) GTEST_SKIP() << "temporary folder is inside a repository";
  EXPECT_EQ(appName(dir.string()), "plain-dir");
  EXPECT_EQ(branch(dir.string()), std::nullopt);
  EXPECT_EQ(deployment(dir.string()), "");
}

TEST_F(RepoTest, HeadsWithoutABranch) {
  fs::path repo = root_ / "r";
  // A detached hash, an empty branch name, a tag ref and an empty file; none names a branch.
  for (std::string head : {"4b825dc642cb6eb9a060e54bf8d69288fbee4904\n", "ref: refs/heads/\n",
                           "ref: refs/tags/v1\n", ""}) {
    write(repo / ".git" / "HEAD", head);
    EXPECT_EQ(branch(repo.string()), std::nullopt) << head;
    EXPECT_EQ(deployment(repo.string()), "") << head;
  }
  fs::remove(repo / ".git" / "HEAD");
  EXPECT_EQ(branch(repo.string()), std::nullopt);
}

TEST_F(RepoTest, LinkedWorktreeReadsItsOwnHead) {
  fs::path main = root_ / "main";
  write(main / ".git" / "HEAD", "ref: refs/heads/main\n");
  write(main / ".git" / "worktrees" / "wt" / "HEAD", "ref: refs/heads/topic/x\n");
  fs::path wt = root_ / "wt";
  // The spaces around the line check that both the key and the value are trimmed.
  write(wt / ".git", "  gitdir: ../main/.git/worktrees/wt  \n");
  fs::create_directories(wt / "sub");

  EXPECT_EQ(resolveGitDir((wt / ".git").string()), (main / ".git" / "worktrees" / "wt").generic_string());
  // Relative to the worktree, whatever the working directory is.
  auto cwd = fs::current_path();
  // The working directory is restored before any check, so a failure cannot leave later tests
  // running from inside the worktree.
  fs::current_path(wt / "sub");
  auto found = branch(".");
  fs::current_path(cwd);
  EXPECT_EQ(found, "topic/x");
  // The worktree's own folder names the app, not the main repository it points into.
  EXPECT_EQ(appName((wt / "sub").string()), "wt");
}

TEST_F(RepoTest, GitFilesThatDoNotResolve) {
  fs::path wt = root_ / "wt";
  // An empty gitdir value, a file with no gitdir line, and an empty file.
  for (std::string text : {"gitdir:   \n", "something else\n", ""}) {
    write(wt / ".git", text);
    EXPECT_EQ(resolveGitDir((wt / ".git").string()), std::nullopt) << text;
    EXPECT_EQ(branch(wt.string()), std::nullopt) << text;
  }
  EXPECT_EQ(resolveGitDir((root_ / "missing" / ".git").string()), std::nullopt);
  write(wt / ".git", "gitdir: /abs/x/../y/\n");
  // An absolute gitdir is kept as written, with ".." resolved and the trailing slash dropped.
  EXPECT_EQ(resolveGitDir((wt / ".git").string()), "/abs/y");
}

}  // namespace
}  // namespace tess::detect
