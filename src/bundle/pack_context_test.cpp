#include "bundle/pack_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "bundle/pack_fixture_test.h"
#include "os/user_account.h"

namespace tess::bundle {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST_F(Pack, SameTreeSameDigestWhateverTheTimesOwnersAndCreationOrder) {
  auto make = [&](const std::string& base, bool reversed) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"Dockerfile", "FROM node:20\n"}, {"src/index.js", "console.log(1)\n"},
        {"src/lib/a.js", "a"}, {"z.bin", std::string(5000, '\x01')}};
    if (reversed) std::reverse(files.begin(), files.end());
    for (auto& [rel, content] : files) file(base + "/" + rel, content);
#ifndef _WIN32
    symlink("src", base + "/s");  // making links takes a privilege on Windows
#endif
  };
  make("one", false);
  make("two", true);
  auto longAgo = fs::last_write_time(path("two/src/index.js")) - std::chrono::hours(24 * 365 * 10);
  fs::last_write_time(path("two/src/index.js"), longAgo);
#ifndef _WIN32
  // libstdc++ for Windows opens a folder in a way that cannot set its time.
  fs::last_write_time(path("two/src"), longAgo);
#endif
#ifndef _WIN32
  if (os::currentUser() == 0) {
    ASSERT_EQ(lchown(path("two/z.bin").c_str(), 4321, 4321), 0);
    ASSERT_EQ(lchown(path("two/s").c_str(), 4321, 4321), 0);
  }
#endif
  PackedArchive one = pack("one"), two = pack("two"), again = pack("one");
  EXPECT_EQ(one.sha256, two.sha256);
  EXPECT_TRUE(one.tarGz.readAll().value() == again.tarGz.readAll().value()) << "the compressed bytes are stable too";

  // Any change of name, content, kind or permission bits changes the digest.
  file("two/src/lib/a.js", "b");
  EXPECT_NE(pack("two").sha256, one.sha256);
#ifndef _WIN32
  file("two/src/lib/a.js", "a");
  ASSERT_EQ(pack("two").sha256, one.sha256);
  fs::permissions(path("two/z.bin"), fs::perms(0600));
  EXPECT_NE(pack("two").sha256, one.sha256);
#endif
}

// The digest of every empty context, on every machine.
TEST_F(Pack, EmptyDirectoryHasOneDigestEverywhere) {
  dir("ctx");
  EXPECT_EQ(pack().sha256, "d68f1aa92ae64e55c176a9e7a87d520385783cd2b7cffd3573e1daf8e287aca4");
}

TEST_F(Pack, FailuresEndPackingWithTheirCause) {
  // A missing context, a context that is a file, a bad pattern.
  EXPECT_EQ(packError("missing").text(), "open " + path("missing") + ": no such file or directory");
  file("plain", "x");
  EXPECT_THAT(packError("plain").text(), HasSubstr("not a directory"));
  file("bad/.dockerignore", "ok\n[oops\n");
  EXPECT_THAT(packError("bad").text(), HasSubstr(path("bad/.dockerignore") + ": invalid pattern \"[oops\""));

  // Cancelled: the context's cause comes back.
  dir("ctx");
  auto ctx = base::Context::background().withCancel();
  base::Error cause("interrupted");
  ctx.cancel(cause);
  auto r = packContext(ctx, path("ctx"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(cause));
}

TEST_F(Pack, FileThatChangesSizeWhileBeingPacked) {
  file("ctx/a.txt", "0123456789");
  file("ctx/b.txt", "b");
  PackHooks grow{[&](const std::string& rel) {
    if (rel == "a.txt") std::ofstream(path("ctx/a.txt"), std::ios::app) << "more";
  }};
  EXPECT_EQ(packError("ctx", grow).text(), "archive/tar: write too long");

  file("ctx/a.txt", "0123456789");
  PackHooks shrink{[&](const std::string& rel) {
    if (rel == "a.txt") fs::resize_file(path("ctx/a.txt"), 4);
  }};
  EXPECT_EQ(packError("ctx", shrink).text(), "archive/tar: missed writing 6 bytes");

  // The last entry shrinking is caught when the stream ends.
  file("ctx/a.txt", "0123456789");
  PackHooks shrinkLast{[&](const std::string& rel) {
    if (rel == "b.txt") fs::resize_file(path("ctx/b.txt"), 0);
  }};
  EXPECT_EQ(packError("ctx", shrinkLast).text(), "archive/tar: missed writing 1 bytes");
}

// What the big-context warning reports: the bytes packing would take, per
// top-level entry, ignored paths and links' targets not counted.
TEST_F(Pack, TopLevelSizesSumWhatIsPackedLargestFirst) {
  file("ctx/Dockerfile", "FROM scratch\n");
  file("ctx/node_modules/a/index.js", std::string(3000, 'x'));
  file("ctx/node_modules/b/index.js", std::string(1000, 'x'));
  file("ctx/dist/bundle.js", std::string(9000, 'x'));
  file("ctx/src/main.c", std::string(500, 'x'));
  file("ctx/.dockerignore", "dist\n");
  std::vector<std::pair<std::string, uint64_t>> want{
      {"node_modules", 4000}, {"src", 500}, {"Dockerfile", 13}, {".dockerignore", 5}};
#ifndef _WIN32
  symlink("node_modules", "ctx/link");  // making links takes a privilege on Windows
  want.emplace_back("link", 0);
#endif
  auto sizes = topLevelSizes(base::Context::background(), path("ctx"));
  ASSERT_TRUE(sizes) << sizes.error().text();
  std::vector<std::pair<std::string, uint64_t>> got;
  for (auto& s : *sizes) got.emplace_back(s.name, s.bytes);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tess::bundle
