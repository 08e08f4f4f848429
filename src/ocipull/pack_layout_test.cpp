/*
 * Checks that packLayout is deterministic and faithful to the tree. A fixture builds a small image
 * layout. One test packs it twice around a change in file times and compares sums and bytes.
 * Another reads the archive back with the system tar, gzip and sha256sum, and a last one checks
 * that a missing source or an unwritable target fails.
 */
#include "ocipull/pack_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace tess::ocipull {
namespace {

namespace fs = std::filesystem;

// Reads a whole file as bytes; a missing file gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class PackLayout : public ::testing::Test {
protected:
  void SetUp() override {
    layout_ = root_ / "layout";
    fs::create_directories(layout_ / "blobs/sha256");
    std::ofstream(layout_ / "oci-layout") << R"({"imageLayoutVersion":"1.0.0"})";
    std::ofstream(layout_ / "index.json") << R"({"schemaVersion":2,"manifests":[]})";
    // b is written before a, so only name order, not creation order, can produce the listing the
    // second test expects.
    std::ofstream(layout_ / "blobs/sha256/b") << std::string(100000, 'x');
    std::ofstream(layout_ / "blobs/sha256/a") << "config";
  }
  // Declared before root_ so it is constructed first, since root_'s initializer reads tmp_.path().
  tess::testing::TempDir tmp_{"tess-pack-layout-"};
  fs::path root_ = tmp_.path(), layout_;
};

TEST_F(PackLayout, SameLayoutSameArchiveWhateverTheFileTimes) {
  auto first = packLayout(layout_.string(), (root_ / "1.tar.gz").string());
  ASSERT_TRUE(first) << first.error().text();
  // 64 characters, the length of a SHA-256 in hex.
  EXPECT_EQ(first->size(), 64u);
  auto blob = layout_ / "blobs/sha256/a";
  // Moves a's modification time back twenty years; headers carry epoch times, so neither the sum
  // nor the bytes may change.
  fs::last_write_time(blob, fs::last_write_time(blob) - std::chrono::hours(24 * 365 * 20));
  auto second = packLayout(layout_.string(), (root_ / "2.tar.gz").string());
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(slurp(root_ / "1.tar.gz"), slurp(root_ / "2.tar.gz"));
}

TEST_F(PackLayout, ArchiveListsEntriesInNameOrderWithEpochTimes) {
#ifdef _WIN32
  GTEST_SKIP() << "reads the archive back with the system's tar, gzip and sha256sum, which Windows lacks";
#endif
  auto sum = packLayout(layout_.string(), (root_ / "l.tar.gz").string());
  ASSERT_TRUE(sum) << sum.error().text();
  // The system tar reads the archive back: the names, the order and the times.
  auto listing = root_ / "listing";
  // --utc keeps the printed times independent of the machine's time zone, so the epoch check below
  // holds anywhere.
  auto cmd = "tar -tvzf " + (root_ / "l.tar.gz").string() + " --utc > " + listing.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto text = slurp(listing);
  std::istringstream lines(text);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.find("1970-01-01 00:00"), std::string::npos) << line;
    // Numeric owner and group 0, as tar -v prints them when the header carries no owner names.
    EXPECT_NE(line.find(" 0/0 "), std::string::npos) << line;
    // The name is the last space-separated field, which holds only while no name contains a space.
    names.push_back(line.substr(line.rfind(' ') + 1));
  }
  std::vector<std::string> want{"blobs/", "blobs/sha256/", "blobs/sha256/a", "blobs/sha256/b", "index.json",
                                "oci-layout"};
  EXPECT_EQ(names, want);
  // The sum is of the uncompressed stream.
  auto plain = root_ / "l.tar";
  ASSERT_EQ(std::system(("gzip -dc " + (root_ / "l.tar.gz").string() + " > " + plain.string()).c_str()), 0);
  auto hashCmd = "sha256sum " + plain.string() + " > " + (root_ / "sum").string();
  ASSERT_EQ(std::system(hashCmd.c_str()), 0);
  // sha256sum prints the hex digest first, so its first 64 characters are compared with the
  // returned sum.
  EXPECT_EQ(slurp(root_ / "sum").substr(0, 64), *sum);
}

TEST_F(PackLayout, MissingDirectoryFailsAndUnwritableTargetFails) {
  // The first fails in walk on the missing source; the second fails at createFile because the
  // target's parent does not exist.
  EXPECT_FALSE(packLayout((root_ / "none").string(), (root_ / "x.tar.gz").string()));
  EXPECT_FALSE(packLayout(layout_.string(), (root_ / "no/such/dir/x.tar.gz").string()));
}

}  // namespace
}  // namespace tess::ocipull
