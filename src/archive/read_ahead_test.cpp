/*
 * Checks that ReadAhead hands over every file in order through a tiny window, and reports a
 * missing file, a grown file, an oversized file and a symlink as the consumer expects, then that
 * destroying it with reads in flight returns.
 */
#include "archive/read_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tess::archive {
namespace {

namespace fs = std::filesystem;

TEST(ReadAhead, DeliversEveryFileInOrderThroughASmallWindow) {
  std::string tmpl = (fs::temp_directory_path() / "tess-ra-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path dir = tmpl;
  std::vector<std::string> names;
  for (int i = 0; i < 200; i++) {
    names.push_back("f" + std::to_string(i));
    std::ofstream(dir / names.back()) << std::string(static_cast<size_t>(i * 7), static_cast<char>('a' + i % 26));
  }
  names.push_back("missing");
  names.push_back("grown");
  std::ofstream(dir / "grown") << "0123456789";
  names.push_back("big");
  std::ofstream(dir / "big") << std::string(5000, 'b');
  fs::create_symlink("f1", dir / "link");
  names.push_back("link");

  std::vector<ReadAhead::File> files;
  for (int i = 0; i < 200; i++) files.push_back({&names[i], static_cast<uint64_t>(i * 7)});
  files.push_back({&names[200], 3});
  files.push_back({&names[201], 4});     // announced smaller than it is
  files.push_back({&names[202], 5000});  // over the limit: left to the caller
  files.push_back({&names[203], 2});     // a link in a file's place is not followed

  int root = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0);
  {
    // windowBytes 100 is below most of the file sizes here, such as 1393 for f199; such a file is
    // still read, since a claim passes whenever nothing else is held.
    ReadAhead ra(root, files, {.threads = 3, .maxFileSize = 4096, .windowBytes = 100, .windowFiles = 3});
    for (size_t i = 0; i < 200; i++) {
      const ReadAhead::Content* c = ra.take(i);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->err, 0);
      EXPECT_EQ(c->data, std::string(i * 7, static_cast<char>('a' + i % 26))) << i;
      ra.release(i);
    }
    const ReadAhead::Content* missing = ra.take(200);
    EXPECT_EQ(missing->err, ENOENT);
    EXPECT_STREQ(missing->op, "open");
    ra.release(200);
    // Content "0123456789" announced as 4 bytes: the reader asks for 5, so the fifth byte shows
    // the file is larger than expected.
    EXPECT_EQ(ra.take(201)->data, "01234") << "one byte more than announced shows the growth";
    ra.release(201);
    EXPECT_EQ(ra.take(202), nullptr);
    ra.release(202);
    // O_NOFOLLOW makes openat fail with ELOOP on the symlink instead of reading f1.
    EXPECT_EQ(ra.take(203)->err, ELOOP);
    ra.release(203);
  }
  {
    // Stopping early with reads in flight.
    ReadAhead ra(root, files, {.threads = 4, .maxFileSize = 4096, .windowBytes = 1 << 20, .windowFiles = 64});
    // Only file 0 is taken and never released; the destructor must still stop and join the four
    // workers.
    ASSERT_NE(ra.take(0), nullptr);
  }
  close(root);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tess::archive
