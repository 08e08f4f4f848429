#include "base/open_beneath.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/unique_fd.h"

namespace tess::base {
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
  UniqueFd ctx(::open((root / "ctx").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(ctx.get(), 0);

  UniqueFd plain(openBeneath(ctx.get(), "dir/file", O_RDONLY | O_CLOEXEC));
  EXPECT_GE(plain.get(), 0);
  UniqueFd dir(openBeneath(ctx.get(), "dir", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_GE(dir.get(), 0);

  // A link as the last component is refused even without openat2; a link on the
  // way and a way out are refused where the kernel has it (every kernel CI runs).
  for (const char* rel : {"link", "swapped/file", "../outside/file"}) {
    errno = 0;
    UniqueFd fd(openBeneath(ctx.get(), rel, O_RDONLY | O_CLOEXEC));
    EXPECT_LT(fd.get(), 0) << rel;
    EXPECT_NE(errno, 0) << rel;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tess::base
