/*
 * Builds a scratch directory holding a small file, an exact-limit file, an over-limit file, a
 * FIFO, symbolic links to a file and to the FIFO, and a folder. It then reads each of them, plus
 * /dev/zero and a missing name, with a 1024-byte limit. Each case expects either the content, the
 * FileRefusal reason or the errno of the OSError, and the full error text is checked as well.
 */
#include "os/regular_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/os_error.h"

namespace tess::os {
namespace {

namespace fs = std::filesystem;

// Reads of every kind of file, each of which must end at once: a FIFO without a
// writer would wait forever, so the whole test runs under an alarm.
TEST(RegularFile, ReadsRegularFilesUpToTheLimitAndRefusesEverythingElse) {
  // mkdtemp replaces the XXXXXX in place, so afterwards tmpl holds the name of the directory it
  // created.
  std::string tmpl = (fs::temp_directory_path() / "tess-regular-file-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path dir = tmpl;
  auto write = [&](const char* name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; };
  write("small", "abc");
  write("exact", std::string(1024, 'x'));
  write("over", std::string(1025, 'x'));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("small", dir / "link");
  fs::create_symlink("fifo", dir / "link-to-fifo");
  fs::create_directory(dir / "folder");

  // A case expects a successful read only when its content is non-empty; otherwise a set errnoCode
  // selects the OSError check over the refusal check.
  struct Case {
    std::string path;
    std::string content;  // when read
    std::string refusal;  // the FileRefusal's reason otherwise
    int errnoCode = 0;    // or the OSError's code
  } cases[] = {
      {"small", "abc"},
      {"link", "abc"},
      {"exact", std::string(1024, 'x')},
      {"over", "", "it is over the 1.0 KiB limit"},
      {"fifo", "", "it is a FIFO, not a regular file"},
      {"link-to-fifo", "", "it is a FIFO, not a regular file"},
      {"folder", "", "it is a directory, not a regular file"},
      {"/dev/zero", "", "it is a character device, not a regular file"},
      {"missing", "", "", ENOENT},
  };
  ::alarm(20);
  for (const auto& c : cases) {
    // Absolute paths such as /dev/zero are used as they stand; all others are names inside the
    // scratch directory.
    std::string path = c.path.starts_with('/') ? c.path : (dir / c.path).string();
    auto got = readRegularFile(path, 1024);
    if (!c.content.empty()) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().text();
      EXPECT_EQ(*got, c.content) << c.path;
      continue;
    }
    ASSERT_FALSE(got) << c.path;
    if (c.errnoCode) {
      auto* os = got.error().find<base::OSError>();
      ASSERT_NE(os, nullptr) << got.error().text();
      EXPECT_EQ(os->code, c.errnoCode);
      EXPECT_EQ(got.error().text(), "open " + path + ": no such file or directory");
      continue;
    }
    auto* refused = got.error().find<FileRefusal>();
    ASSERT_NE(refused, nullptr) << got.error().text();
    EXPECT_EQ(refused->reason, c.refusal) << c.path;
    EXPECT_EQ(got.error().text(), "read " + path + ": " + c.refusal);
  }
  ::alarm(0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tess::os
