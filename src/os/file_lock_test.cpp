#include "os/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "os/file_names.h"

namespace tess::os {
namespace {

// Two opens of one lock file stand for two tess processes: the lock belongs to the
// open file, not to the process.
TEST(FileLock, OneHolderAtATimeAndClosingReleases) {
  auto path = createUniqueFile(std::filesystem::temp_directory_path().string(), "tess-lock-", "");
  ASSERT_TRUE(path);
  auto first = openLockFile(*path);
  auto second = openLockFile(*path);
  ASSERT_TRUE(first && second);

  EXPECT_EQ(lockExclusive(first->get()), 0);
  auto taken = tryLockExclusive(second->get());
  ASSERT_TRUE(taken);
  EXPECT_FALSE(*taken);

  *first = UniqueFd();
  taken = tryLockExclusive(second->get());
  ASSERT_TRUE(taken);
  EXPECT_TRUE(*taken);
  EXPECT_EQ(removeFile(*path), 0);
}

TEST(FileLock, ALinkInPlaceOfTheLockFileIsRefused) {
  auto path = createUniqueFile(std::filesystem::temp_directory_path().string(), "tess-lock-", "");
  ASSERT_TRUE(path);
  std::string link = *path + ".link";
  std::error_code ec;
  std::filesystem::create_symlink(*path, link, ec);
  if (ec) {
    EXPECT_EQ(removeFile(*path), 0);
    GTEST_SKIP() << "this system makes no symbolic links (wine has none): " << ec.message();
  }
  EXPECT_FALSE(openLockFile(link));
  EXPECT_EQ(removeFile(link), 0);
  EXPECT_EQ(removeFile(*path), 0);
}

}  // namespace
}  // namespace tess::os
