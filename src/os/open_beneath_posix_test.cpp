/*
 * Tests openBeneath and openBeneathByWalk against one table of relative paths, inside a temporary
 * tree that also holds a folder outside the base and several symbolic links. Each case either
 * expects a given errno or must open the very file or directory named. Calling the walk directly
 * runs the fallback path even on a kernel that has openat2.
 */
#include "os/open_beneath.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "os/open_beneath_walk_posix.h"

namespace tess::os {
namespace {

namespace fs = std::filesystem;

// Both ways of opening: openat2 where the kernel has it, and the walk that stands
// in for it on older kernels, which this host would otherwise never run.
TEST(OpenBeneath, OpensOnlyWhatLiesBelowWithoutLinks) {
  std::string tmpl = (fs::temp_directory_path() / "tess-beneath-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path root = tmpl;
  fs::create_directories(root / "ctx/dir/sub");
  fs::create_directories(root / "outside");
  std::ofstream(root / "ctx/dir/file") << "in";
  std::ofstream(root / "outside/file") << "out";
  // An absolute link out of ctx stands in for a component swapped for a link after a listing.
  fs::create_symlink(root / "outside", root / "ctx/swapped");
  // A relative link inside ctx/dir that climbs out to the sibling folder.
  fs::create_symlink("../outside", root / "ctx/dir/up");
  // This link and the next stay inside ctx and must still fail, because any link in the path is
  // refused.
  fs::create_symlink("dir/file", root / "ctx/link");
  fs::create_symlink("dir", root / "ctx/dirlink");
  auto ctx = openDirectory((root / "ctx").string());
  ASSERT_TRUE(ctx);

  struct Case {
    std::string rel;
    Beneath what;
    int err;             // 0: opens
    const char* opened;  // below root: what it must have opened
  };
  const Case cases[] = {
      {"dir/file", Beneath::file, 0, "ctx/dir/file"},
      {"./dir//file", Beneath::file, 0, "ctx/dir/file"},
      {"dir/sub/../file", Beneath::file, 0, "ctx/dir/file"},
      {"dir", Beneath::directory, 0, "ctx/dir"},
      {"dir/", Beneath::directory, 0, "ctx/dir"},
      {".", Beneath::directory, 0, "ctx"},
      {"dir/sub/../..", Beneath::directory, 0, "ctx"},
      {"../outside/file", Beneath::file, EXDEV, nullptr},
      {"dir/../../outside/file", Beneath::file, EXDEV, nullptr},
      {"..", Beneath::directory, EXDEV, nullptr},
      {(root / "outside/file").string(), Beneath::file, EXDEV, nullptr},
      {"swapped/file", Beneath::file, ELOOP, nullptr},
      {"dir/up/file", Beneath::file, ELOOP, nullptr},
      {"dirlink/..", Beneath::directory, ELOOP, nullptr},
      {"link", Beneath::file, ELOOP, nullptr},
      {"dirlink", Beneath::directory, ENOTDIR, nullptr},  // O_DIRECTORY's word for it
      {"dir/file/x", Beneath::file, ENOTDIR, nullptr},
      {"dir/file/", Beneath::file, ENOTDIR, nullptr},
      {"missing/file", Beneath::file, ENOENT, nullptr},
      {"", Beneath::file, ENOENT, nullptr},
  };
  // Both functions have the same signature, so the loop takes them as plain function pointers.
  for (auto open : {openBeneath, openBeneathByWalk}) {
    bool walk = open == openBeneathByWalk;
    for (const Case& c : cases) {
      SCOPED_TRACE((walk ? "walk: " : "openBeneath: ") + c.rel);
      auto fd = open(ctx->get(), c.rel, c.what);
      if (c.err) {
        ASSERT_FALSE(fd);
        EXPECT_EQ(fd.error(), c.err);
        continue;
      }
      ASSERT_TRUE(fd) << fd.error();
      struct stat got, want;
      ASSERT_EQ(fstat(fd->get(), &got), 0);
      ASSERT_EQ(stat((root / c.opened).c_str(), &want), 0);
      // Matching inode and device proves which object was opened, not merely that something was.
      EXPECT_EQ(got.st_ino, want.st_ino);
      EXPECT_EQ(got.st_dev, want.st_dev);
    }
  }
  // Reached only when every ASSERT passed; a failed one returns early and leaves the tree behind.
  fs::remove_all(root);
}

}  // namespace
}  // namespace tess::os
