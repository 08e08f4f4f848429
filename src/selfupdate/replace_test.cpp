/*
 * Tests replaceExecutable in the fixture's folder, which holds an old "tess" with bits 0751. Each
 * test checks the file's content and bits, and that no staged temporary or backup is left behind.
 * Tests swap in FileSteps stubs to fail a step or to look at the files at the moment of a rename.
 * They cover the link path, the move-aside path used on Windows, concurrent runs, stale staged
 * files and the error kinds.
 */
#include "selfupdate/replace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "os/file_names.h"
#include "selfupdate/replace_executable_test.h"

namespace tess::selfupdate {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The bits the old binary had, kept by every outcome (Windows files have none).
void expectOldBits(const std::string& exe) {
#ifndef _WIN32
  // Every call passes mode 0751, equal to the fixture's bits, so this checks that the installed
  // file carries the mode it was given.
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0751));
#else
  (void)exe;
#endif
}

TEST_F(ReplaceExecutable, InstallsWithTheOldPermissionsAndLeavesNothingBehind) {
  // A leftover backup name must be removed before the link, since a hard link cannot be made onto
  // a name already taken.
  write(exe + ".old", "left by an earlier update");
  ASSERT_TRUE(replaceExecutable(exe, 0751, "new binary", "http://e"));
  EXPECT_EQ(read(exe), "new binary");
  expectOldBits(exe);
  // Only "tess" remains: the staged file was renamed onto it, and RemovedOnExit deleted the
  // backup.
  EXPECT_EQ(files(), std::vector<std::string>{"tess"});
}

TEST_F(ReplaceExecutable, TheOldBinaryIsAtItsPathBetweenTheStepsAndAfterAFailure) {
  // The moment between keeping the backup and renaming the staged file in, where a
  // killed update stops: the old binary is at its path and at the backup name.
  FileSteps steps = FileSteps::system();
  // With the backup made by linking, the only rename call is the install, so the stub below sees
  // exactly that moment.
  steps.moveAside = false;  // the backup is a link, as where the running binary stays replaceable
  std::string seen;
  // When the install rename is called, both names must still hold the old bytes.
  steps.rename = [&](const std::string&, const std::string&) {
    seen = read(exe) + "|" + read(exe + ".old");
    // EIO reaches the caller wrapped as "installing the new binary", followed by the rename's
    // source and target and the errno text.
    return EIO;
  };
  auto r = replaceExecutable(exe, 0751, "new binary", "http://e", steps);
  ASSERT_FALSE(r);
  EXPECT_EQ(seen, "old binary|old binary");
  EXPECT_THAT(r.error().text(), StartsWith("installing the new binary: rename " + (dir / ".tess-update-").string()));
  EXPECT_THAT(r.error().text(), HasSubstr("input/output error"));
  EXPECT_EQ(read(exe), "old binary");
  expectOldBits(exe);
  // The failed install leaves neither the staged temporary, which was never kept, nor the backup
  // link, which RemovedOnExit removes.
  EXPECT_EQ(files(), std::vector<std::string>{"tess"});
}

// As on Windows, where the running binary can only be renamed: it moves to the
// backup name, and a failed install moves it back.
TEST_F(ReplaceExecutable, MovingTheRunningBinaryAsideInstallsOrPutsItBack) {
  // Both outcomes run in one fixture, so each round rewrites the old binary and an earlier
  // update's backup first.
  for (bool installFails : {false, true}) {
    write(exe, "old binary");
    write(exe + ".old", "the binary an earlier update moved aside");
    FileSteps steps = FileSteps::system();
    steps.moveAside = true;
    // A stub that fails with EPERM would show up as ErrNotWritable if move-aside ever reached the
    // link step.
    steps.link = [](const std::string&, const std::string&) { return EPERM; };  // never used
    std::string seen;
    steps.rename = [&](const std::string& from, const std::string& to) {
      // Only the install rename is caught: it targets exe but does not come from the backup.
      // Moving aside (exe to exe.old) and putting back (exe.old to exe) pass straight through.
      if (to == exe && from != exe + ".old") {
        // At the install the path is empty and the backup holds the current binary, so the earlier
        // update's backup was removed before the move.
        seen = std::string(fs::exists(exe) ? "path taken" : "path free") + "|" + read(exe + ".old");
        if (installFails) return EACCES;
      }
      return os::renameFile(from, to);
    };
    auto r = replaceExecutable(exe, 0751, "new binary", "http://e", steps);
    EXPECT_EQ(r.has_value(), !installFails) << installFails;
    // Both rounds see the same moment, because failing the install happens only after the state is
    // recorded.
    EXPECT_EQ(seen, "path free|old binary");
    EXPECT_EQ(read(exe), installFails ? "old binary" : "new binary");
    EXPECT_EQ(files(), std::vector<std::string>{"tess"}) << installFails;
  }
}

// A failed backup step must leave the old binary untouched and no staged file behind, even though
// the new bytes were already written.
TEST_F(ReplaceExecutable, KeepingTheBackupFails) {
  struct Case {
    int err;
    bool notWritable;
  };
  // EPERM and EACCES count as permission errors and become ErrNotWritable; EXDEV does not, and
  // gets the plain "keeping a backup" wrap.
  for (Case c : {Case{EPERM, true}, Case{EACCES, true}, Case{EXDEV, false}}) {
    FileSteps steps = FileSteps::system();
    steps.moveAside = false;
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

// Two threads each run 30 replacements of the same path. The directory lock serializes them, so no
// rename may ever find the path or the backup missing.
TEST_F(ReplaceExecutable, ConcurrentUpdatesNeverLeaveThePathEmpty) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows can only rename the running binary away, which leaves the path empty until the "
                  "new one is renamed in";
#endif
  std::atomic<int> missing{0};
  auto run = [&](const std::string& bytes) {
    FileSteps steps = FileSteps::system();
    steps.rename = [&](const std::string& from, const std::string& to) {
      // With linking, the backup and the path both exist at each install rename, unless another
      // run removed the backup under it. A failed replacement also counts.
      if (!fs::exists(exe) || !fs::exists(exe + ".old")) ++missing;
      return os::renameFile(from, to);
    };
    for (int i = 0; i < 30; ++i)
      if (!replaceExecutable(exe, 0751, bytes, "http://e", steps)) ++missing;
  };
  std::thread a(run, "binary a"), b(run, "binary b");
  a.join();
  b.join();
  EXPECT_EQ(missing, 0);
  // Either thread may finish last, so either content is valid.
  EXPECT_THAT(read(exe), ::testing::AnyOf("binary a", "binary b"));
  EXPECT_EQ(files(), std::vector<std::string>{"tess"});
}

// Two staged names are planted. Only the one dated 48 hours back is past the one-day limit; the
// freshly written one must survive.
TEST_F(ReplaceExecutable, StagedFilesOfKilledRunsGoOnceADayOld) {
  write(dir / ".tess-update-stale1", "killed");
  write(dir / ".tess-update-fresh1", "running elsewhere");
  auto twoDaysAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(dir / ".tess-update-stale1", twoDaysAgo);
  ASSERT_TRUE(replaceExecutable(exe, 0751, "new binary", "http://e"));
  EXPECT_EQ(files(), (std::vector<std::string>{".tess-update-fresh1", "tess"}));
}

TEST_F(ReplaceExecutable, MissingDirectoryIsNotAPermissionProblem) {
  // The parent folder does not exist, so locking fails on "open" with an error that is not a
  // permission error. It is reported as a staging failure, not as ErrNotWritable.
  auto r = replaceExecutable((dir / "gone" / "tess").string(), 0755, "x", "http://e");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find<ErrNotWritable>(), nullptr);
  EXPECT_THAT(r.error().text(), StartsWith("staging the new binary next to " + (dir / "gone" / "tess").string() +
                                           ": open " + (dir / "gone").string() + ": "));
}

}  // namespace
}  // namespace tess::selfupdate
