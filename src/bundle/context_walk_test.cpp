/*
 * Runs ContextWalk on a temporary directory and checks what it yields. The fixture builds files,
 * and walk() calls next() until it returns nullopt or an error. For each step it records the path,
 * and either the content read ahead or "-". The tests check three things: byte order and
 * read-ahead under several option sets, an ignore file's excluded directories, and a failure or
 * cancel arriving where the walk reaches it.
 */
#include "bundle/context_walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/file_io.h"
#include "os/user_account.h"
#include "support/temp_dir.h"

namespace tess::bundle {
namespace {

namespace fs = std::filesystem;

class Walk : public ::testing::Test {
protected:
  // Gives the owner full rights on each directory again, so a test that locked one leaves none
  // locked. Skipping denied directories keeps a still-locked one from stopping the loop.
  void TearDown() override {
    for (auto& p : fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied))
      if (p.is_directory()) fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add);
  }
  // Writes in binary mode, so the file holds exactly these bytes and its size is known.
  void file(const std::string& rel, const std::string& content) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }

  // Every path the walk gives, with the content it read ahead ("-" when it did not).
  struct Walked {
    std::vector<std::string> rels;
    std::vector<std::string> contents;
    std::string error;
  };
  // The walk and the directory descriptor live only within this call, and ContextWalk joins its
  // helpers on return.
  Walked walk(ContextWalk::Options opts, const archive::ContextFilter& filter = {},
              const base::Context& ctx = base::Context::background()) {
    auto fd = os::openDirectory(root_.string());
    Walked out;
    if (!fd) {
      out.error = "cannot open the context";
      return out;
    }
    ContextWalk w(ctx, root_.string(), fd->get(), filter, opts);
    for (;;) {
      auto step = w.next();
      if (!step) {
        out.error = step.error().text();
        break;
      }
      if (!*step) break;
      // A step is valid only until the following next(), so its path and data are copied at once.
      out.rels.push_back((*step)->entry->rel);
      out.contents.push_back((*step)->content ? (*step)->content->data : "-");
    }
    return out;
  }

  tess::testing::TempDir tmp_{"tess-walk-"};
  fs::path root_ = tmp_.path();
};

// The expected order is the byte order of the generic paths, sorted with std::sort. For example:
// "a", "a-b", "a.txt", "a/a", "a0", because '-' < '.' < '/' < '0'. The iterator does not follow
// a.link, so that link appears once, as itself.
TEST_F(Walk, ByteOrderOfWholePathsWhateverTheWindowsAndHelpers) {
  // Names around "/" in byte order: '-' and '.' sort before it, '0' after, so a
  // directory's entry and the entries below it are apart.
  std::vector<std::string> names = {"a", "a-b", "a.txt", "a0", "b", "ab"};
  std::vector<std::string> want;
  for (const auto& x : names) {
    for (const auto& y : names) {
      for (const auto& z : {"f", "g.c"}) file(x + "/" + y + "/" + z, x + y + z);
      file(x + "/" + y + ".md", "t");
    }
    file(x + ".c", "c");
  }
  fs::create_directories(root_ / "empty");
#ifndef _WIN32
  // Making links takes a privilege on Windows.
  fs::create_symlink("a", root_ / "a.link");
#endif
  for (auto& p : fs::recursive_directory_iterator(root_))
    want.push_back(p.path().lexically_relative(root_).generic_string());
  std::sort(want.begin(), want.end());

  struct Case {
    const char* name;
    ContextWalk::Options opts;
  };
  // Windows of one force the consumer to wait, or to run the task itself, on almost every step. A
  // batch can still be taken when nothing is held.
  ContextWalk::Options one{.threads = 1, .windowBytes = 1, .windowFiles = 1, .windowEntries = 1};
  ContextWalk::Options many{.threads = 8};
  ContextWalk::Options listOnly{.threads = 3, .readAhead = false};
  // With a limit of two bytes, "t" and "c" are read ahead, but "aaf" (three bytes) is left to the
  // consumer.
  ContextWalk::Options smallFilesOnly{.threads = 2, .maxFileSize = 2};
  for (const Case& c : {Case{"tightest windows", one}, Case{"eight helpers", many}, Case{"listing only", listOnly},
                        Case{"tiny files only", smallFilesOnly}}) {
    SCOPED_TRACE(c.name);
    // Several rounds, because the helpers' timing differs from run to run.
    for (int round = 0; round < 5; round++) {
      Walked got = walk(c.opts);
      ASSERT_EQ(got.error, "");
      ASSERT_EQ(got.rels, want);
      for (size_t i = 0; i < got.rels.size(); i++) {
        const std::string& rel = got.rels[i];
        bool regular = fs::is_regular_file(fs::symlink_status(root_ / rel));
        // Mirrors the walk's own rule: a regular file by its lstat (so not a.link), no larger than
        // maxFileSize.
        bool ahead = c.opts.readAhead && regular && fs::file_size(root_ / rel) <= c.opts.maxFileSize;
        std::string expect = "-";
        // The files contain no NUL, so reading up to '\0' takes the whole content.
        if (ahead) std::getline(std::ifstream(root_ / rel), expect, '\0');
        EXPECT_EQ(got.contents[i], expect) << rel;
      }
    }
  }
}

// logs is gone entirely, and vendor/drop and vendor/z.c are dropped. vendor and vendor/keep appear
// only because vendor/keep/y.c came back.
TEST_F(Walk, ExcludedDirectoryComesOnlyOnTheWayToWhatCameBack) {
  file("Dockerfile", "FROM scratch\n");
  file(".dockerignore", "logs\nvendor\n!vendor/keep/**\n");
  file("logs/a.log", "x");
  file("vendor/drop/x.c", "x");
  file("vendor/keep/y.c", "y");
  file("vendor/z.c", "z");
  file("src/main.c", "m");
  auto filter = archive::ContextFilter::load(root_.string(), "");
  ASSERT_TRUE(filter) << filter.error().text();
  Walked got = walk({.threads = 2}, *filter);
  ASSERT_EQ(got.error, "");
  EXPECT_THAT(got.rels, ::testing::ElementsAre(".dockerignore", "Dockerfile", "src", "src/main.c", "vendor",
                                               "vendor/keep", "vendor/keep/y.c"));
}

// Listing b/locked fails only when the walk descends into it, after its own entry. So c is never
// reached.
TEST_F(Walk, FailureComesWhenTheWalkReachesItAndCancelEndsIt) {
  file("a/x", "x");
  file("b/locked/y", "y");
  file("c/z", "z");
#ifndef _WIN32
  // Windows has no permission bits that lock a folder, and root reads any.
  if (os::currentUser() != 0) {
    fs::permissions(root_ / "b/locked", fs::perms::none);
    Walked got = walk({.threads = 3});
    EXPECT_THAT(got.rels, ::testing::ElementsAre("a", "a/x", "b", "b/locked"));
    EXPECT_EQ(got.error, "open " + (root_ / "b/locked").string() + ": permission denied");
    fs::permissions(root_ / "b/locked", fs::perms::owner_all);
  }
#endif

  // The cancel comes before the first step, so no entry comes out and the error is the cause that
  // was given.
  auto ctx = base::Context::background().withCancel();
  ctx.cancel(base::Error("interrupted"));
  Walked got = walk({.threads = 3}, {}, ctx);
  EXPECT_TRUE(got.rels.empty());
  EXPECT_EQ(got.error, "interrupted");
}

}  // namespace
}  // namespace tess::bundle
