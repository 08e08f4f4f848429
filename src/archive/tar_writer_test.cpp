/*
 * Tests TarWriter with an in-memory sink. It checks the block layout, that each entry gets exactly
 * its announced size, and an archive that GNU tar and bsdtar on the host list and extract. Both
 * listings must match the expected modes, owners, sizes and names.
 */
#include "archive/tar_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace tess::archive {
namespace {

struct StringSink : ByteSink {
  std::string data;
  base::Result<void> write(std::string_view d) override {
    data.append(d);
    return {};
  }
};

// Returns the command's standard output, with "<exit N>" appended when the status is not zero,
// which callers search for.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (rc != 0) out += "\n<exit " + std::to_string(rc) + ">";
  return out;
}

TEST(TarWriter, ContentPaddingAndTwoZeroBlocksOnly) {
  StringSink s;
  TarWriter tw(s);
  ASSERT_TRUE(tw.writeHeader({.name = "a.txt", .type = TarType::Regular, .mode = 0644, .size = 5}));
  ASSERT_TRUE(tw.write("hel"));
  ASSERT_TRUE(tw.write("lo"));
  ASSERT_TRUE(tw.close());
  // The header, one content block, and two zero blocks.
  ASSERT_EQ(s.data.size(), 512u * 4);
  EXPECT_EQ(s.data.substr(512, 512), "hello" + std::string(507, '\0'));
  EXPECT_EQ(s.data.substr(1024), std::string(1024, '\0'));
  EXPECT_EQ(tw.bytesWritten(), s.data.size());
}

TEST(TarWriter, EntryMustReceiveExactlyItsSize) {
  {
    StringSink s;
    TarWriter tw(s);
    ASSERT_TRUE(tw.writeHeader({.name = "f", .type = TarType::Regular, .size = 3}));
    // The three bytes that fit are written before the failure.
    auto r = tw.write("abcd");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "archive/tar: write too long");
  }
  {
    StringSink s;
    TarWriter tw(s);
    ASSERT_TRUE(tw.writeHeader({.name = "f", .type = TarType::Regular, .size = 10}));
    ASSERT_TRUE(tw.write("abc"));
    auto r = tw.writeHeader({.name = "g", .type = TarType::Regular});
    ASSERT_FALSE(r);
    // 10 announced minus 3 written.
    EXPECT_EQ(r.error().text(), "archive/tar: missed writing 7 bytes");
  }
  {
    StringSink s;
    TarWriter tw(s);
    ASSERT_TRUE(tw.writeHeader({.name = "f", .type = TarType::Regular, .size = 1}));
    auto r = tw.close();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "archive/tar: missed writing 1 bytes");
  }
  {
    StringSink s;
    TarWriter tw(s);
    ASSERT_TRUE(tw.writeHeader({.name = "d/", .type = TarType::Directory, .mode = 0755}));
    EXPECT_FALSE(tw.write("x")) << "a directory has no content";
  }
}

TEST(TarWriter, IndependentReadersAgree) {
  // The test is skipped when any of the tools cannot run.
  for (const char* tool : {"tar --version", "bsdtar --version", "awk \"BEGIN {}\""})
    if (run(tool).find("<exit") != std::string::npos) GTEST_SKIP() << "cannot run " << tool << " on this system";
  StringSink s;
  TarWriter tw(s);
  std::string longDir(130, 'p');
  std::string target(120, 'l');
  // The entries cover a split ustar path (130-byte directory), a pax linkpath (120-byte target), a
  // pax path for non-ASCII bytes, and directory and fifo types.
  ASSERT_TRUE(tw.writeHeader({.name = "./", .type = TarType::Directory, .mode = 0755}));
  ASSERT_TRUE(tw.writeHeader({.name = "bin/", .type = TarType::Directory, .mode = 0750}));
  ASSERT_TRUE(tw.writeHeader({.name = "bin/run", .type = TarType::Regular, .mode = 0755, .size = 3}));
  ASSERT_TRUE(tw.write("#!\n"));
  ASSERT_TRUE(tw.writeHeader({.name = longDir + "/file", .type = TarType::Regular, .mode = 0600, .size = 600}));
  ASSERT_TRUE(tw.write(std::string(600, 'x')));
  ASSERT_TRUE(tw.writeHeader({.name = "link", .linkname = target, .type = TarType::Symlink, .mode = 0777}));
  ASSERT_TRUE(tw.writeHeader({.name = "caf\xc3\xa9", .type = TarType::Regular, .mode = 0644}));
  ASSERT_TRUE(tw.writeHeader({.name = "pipe", .type = TarType::Fifo, .mode = 0644}));
  ASSERT_TRUE(tw.close());

  // The process id keeps concurrent runs from sharing a directory.
  auto dir = std::filesystem::temp_directory_path() / ("tess-tarw-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string file = (dir / "t.tar").string();
  std::ofstream(file, std::ios::binary) << s.data;

  std::string expected =
      "drwxr-xr-x 0/0 0 ./\n"
      "drwxr-x--- 0/0 0 bin/\n"
      "-rwxr-xr-x 0/0 3 bin/run\n"
      "-rw------- 0/0 600 " + longDir + "/file\n"
      "lrwxrwxrwx 0/0 0 link -> " + target + "\n"
      "-rw-r--r-- 0/0 0 caf\xc3\xa9\n"
      "prw-r--r-- 0/0 0 pipe\n";
  // Mode, owner, size and name of every entry, as each reader prints them.
  std::string gnu = run("tar --numeric-owner -tvf " + file + " | awk '{$4=$5=\"\"; print}' | tr -s ' '");
  // bsdtar prints owner and group as separate columns, and the awk joins them into GNU tar's "0/0"
  // form.
  std::string bsd = run("bsdtar --numeric-owner -tvf " + file +
                        " | awk '{$2=\"\"; $3=$3\"/\"$4; $4=\"\"; $6=$7=$8=\"\"; print}' | tr -s ' '");
  EXPECT_EQ(gnu, expected);
  EXPECT_EQ(bsd, expected);
  // Extracting to standard output checks that the 600 bytes survive across two blocks.
  EXPECT_EQ(run("tar -xOf " + file + " " + longDir + "/file"), std::string(600, 'x'));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tess::archive
