/*
 * Each test points TMPDIR at a fresh directory in SetUp and restores or unsets it in TearDown. The
 * first test appends data, checks that the directory stays empty while the spool holds the data,
 * and reads it back through a copy at several offsets. The second points TMPDIR at a missing
 * directory and checks the error text.
 */
#include "os/spool.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tess::os {
namespace {

namespace fs = std::filesystem;

// TMPDIR pointed at a fresh directory for one test.
class SpoolTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tess-spool-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    const char* old = std::getenv("TMPDIR");
    if (old) oldTmp_ = old;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_) setenv("TMPDIR", oldTmp_->c_str(), 1);
    else unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::optional<std::string> oldTmp_;
};

TEST_F(SpoolTest, HoldsWhatIsAppendedUnderNoNameAndCopiesShareIt) {
  auto s = Spool::create();
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->dir(), dir_.string());
  std::string big(300000, 'x');
  // The letters a to z repeat, so spool offset 5 + 26, just past the 5-byte head, holds big[26],
  // the 'a' that starts "abcdefgh".
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(s->append("head:"));
  ASSERT_TRUE(s->append(big));
  EXPECT_TRUE(fs::is_empty(dir_)) << "the spool has a name in TMPDIR";

  Spool copy = *s;
  EXPECT_EQ(copy.size(), big.size() + 5);
  EXPECT_EQ(copy.readAll().value(), "head:" + big);
  char buf[8];
  EXPECT_EQ(copy.readAt(5 + 26, buf, sizeof buf).value(), 8u);
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");
  EXPECT_EQ(copy.readAt(copy.size(), buf, sizeof buf).value(), 0u);
  // Only 3 bytes remain at that offset, so the 8-byte request is clamped.
  EXPECT_EQ(copy.readAt(copy.size() - 3, buf, sizeof buf).value(), 3u);

  // A spool that was never created holds nothing.
  EXPECT_EQ(Spool().size(), 0u);
  EXPECT_EQ(Spool().readAll().value(), "");
}

TEST_F(SpoolTest, MissingTemporaryDirectoryIsNamedWithWhatToDo) {
  // A missing directory makes the open fail with ENOENT, which does not trigger the named-file
  // fallback.
  setenv("TMPDIR", (dir_ / "gone").c_str(), 1);
  auto s = Spool::create();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "create a temporary file in TMPDIR (" + (dir_ / "gone").string() +
                                  "): no such file or directory \u2014 set TMPDIR to a writable directory");
}

}  // namespace
}  // namespace tess::os
