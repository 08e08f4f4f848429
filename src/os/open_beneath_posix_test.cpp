#include "os/open_beneath.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace tess::os {
namespace {

namespace fs = std::filesystem;

TEST(OpenBeneath, OpensOnlyWhatLiesBelowWithoutLinks) {
  std::string tmpl = (fs::temp_directory_path() / "tess-beneath-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path root = tmpl;
  fs::create_directories(root / "ctx/dir");
  fs::create_directories(root / "outside");
  std::ofstream(root / "ctx/dir/file") << "in";
  std::ofstream(root / "outside/file") << "out";
  fs::create_symlink(root / "outside", root / "ctx/swapped");
  fs::create_symlink("dir/file", root / "ctx/link");
  auto ctx = openDirectory((root / "ctx").string());
  ASSERT_TRUE(ctx);

  EXPECT_TRUE(openBeneath(ctx->get(), "dir/file", Beneath::file));
  EXPECT_TRUE(openBeneath(ctx->get(), "dir", Beneath::directory));

  // A link as the last component is refused even without openat2; a link on the
  // way and a way out are refused where the kernel has it (every kernel CI runs).
  for (const char* rel : {"link", "swapped/file", "../outside/file"}) {
    auto fd = openBeneath(ctx->get(), rel, Beneath::file);
    ASSERT_FALSE(fd) << rel;
    EXPECT_NE(fd.error(), 0) << rel;
  }
  EXPECT_EQ(openBeneath(ctx->get(), "link", Beneath::file).error(), ELOOP);
  fs::remove_all(root);
}

}  // namespace
}  // namespace tess::os
