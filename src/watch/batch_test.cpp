#include "watch/batch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "watch/matcher.h"
#include "watch/synced_files.h"

namespace tess::watch {
namespace {

namespace fs = std::filesystem;

class BuildTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tess-batch-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& rel, const std::string& data) {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << data;
  }
  void sized(const std::string& rel, int64_t n) {
    write(rel, "");
    fs::resize_file(dir / rel, static_cast<uintmax_t>(n));
  }
  fs::path dir;
};

// Names of the entries of an archive, checking each is a USTAR regular file; a
// pax header's path record names the entry after it.
std::vector<std::string> entries(const std::string& tar) {
  std::vector<std::string> out;
  std::string paxPath;
  for (size_t off = 0; off + 512 <= tar.size();) {
    const char* h = tar.data() + off;
    if (h[0] == 0) break;
    EXPECT_EQ(std::string(h + 257, 5), "ustar");
    size_t size = std::stoul(std::string(h + 124, 11), nullptr, 8);
    std::string body(h + 512, size);
    off += 512 + (size + 511) / 512 * 512;
    if (h[156] == 'x') {
      auto at = body.find(" path=");
      if (at != std::string::npos) paxPath = body.substr(at + 6, body.find('\n', at) - at - 6);
      continue;
    }
    EXPECT_EQ(h[156], '0');
    out.push_back(paxPath.empty() ? std::string(h) : paxPath);
    paxPath.clear();
  }
  return out;
}

TEST_F(BuildTest, DeletionsInGroupsOf500BeforeTheFilesInByteOrder) {
  // C before b in byte order (names differing only in case would be one file on Windows).
  write("b.txt", "bee");
  write("C.txt", "upper");
  write("sub/a.txt", "a");
  fs::create_directories(dir / "emptydir");
  std::vector<Change> cs = {{"sub/a.txt", false}, {"b.txt", false}, {"C.txt", false}, {"emptydir", false},
                            {"gone-since", false}};
  for (int i = 0; i < 1199; i++) cs.push_back({fmt::format("del/{:04}", i), true});
  auto [batches, skipped] = build(dir.string(), cs);
  EXPECT_TRUE(skipped.empty());
  ASSERT_EQ(batches.size(), 3u);
  // The last group of deletions rides with the archive, which the platform
  // applies after them.
  std::vector<size_t> sizes;
  for (auto& b : batches) sizes.push_back(b.deletes.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{500, 500, 200}));
  EXPECT_TRUE(batches[0].tar.empty());
  EXPECT_EQ(batches[0].files, 0);
  EXPECT_TRUE(batches[1].tar.empty());
  EXPECT_EQ(batches[0].deletes.front(), "del/0000");
  EXPECT_EQ(batches[2].deletes.back(), "gone-since");  // a file gone by the flush is deleted
  EXPECT_EQ(entries(batches[2].tar), (std::vector<std::string>{"C.txt", "b.txt", "sub/a.txt"}));
  EXPECT_EQ(batches[2].files, 3);
  ASSERT_EQ(batches[2].sent.size(), 3u);
  EXPECT_EQ(batches[2].sent[1].path, "b.txt");
  EXPECT_EQ(batches[2].sent[1].size, 3);
  EXPECT_EQ(batches[2].sent[1].sha256, "62cb81b5904a262ffaeed02abef36bfc540b09f964b8b0b636662f77ffce6714");
  EXPECT_EQ(batches[2].tar.size() % 512, 0u);
  EXPECT_EQ(batches[2].tar.substr(batches[2].tar.size() - 1024), std::string(1024, '\0'));
}

// Long paths fill 8 KiB of header well before 500 of them; every path still goes,
// in order, and a path under a deleted directory is not sent again.
TEST_F(BuildTest, DeletionGroupsStayWithinTheHeaderCap) {
  EXPECT_EQ(deleteHeaderBytes({"a", "b\"c"}), 12u);  // ["a","b\"c"]
  EXPECT_EQ(deleteHeaderBytes({}), 2u);
  std::vector<Change> cs;
  std::vector<std::string> want;
  for (int i = 0; i < 600; i++) {
    std::string p = fmt::format("assets/{:03}-{}", i, std::string(90, 'x'));
    cs.push_back({p, true});
    want.push_back(p);
  }
  cs.push_back({"gen", true, true});
  cs.push_back({"gen/out.js", true});
  cs.push_back({"gen-2/a", true});
  want.push_back("gen");
  want.push_back("gen-2/a");
  auto [batches, skipped] = build(dir.string(), cs);
  ASSERT_GT(batches.size(), 6u);
  std::vector<std::string> got;
  for (size_t i = 0; i < batches.size(); i++) {
    size_t bytes = deleteHeaderBytes(batches[i].deletes);
    EXPECT_LE(bytes, kDeleteHeaderBytes);
    if (i + 1 < batches.size()) {
      EXPECT_GT(bytes, kDeleteHeaderBytes - 120) << "room left for another path";
    }
    got.insert(got.end(), batches[i].deletes.begin(), batches[i].deletes.end());
  }
  EXPECT_EQ(got, want);
}

// Replacements: what the container holds at the path goes first, and the new
// content follows in the same request.
TEST_F(BuildTest, AReplacedPathIsClearedBeforeItsNewContent) {
  write("gen/out1.js", "v2");
  write("f/inner", "in");
  write("d", "now a file");
  auto built = build(dir.string(), {{"gen", false, true, true},
                                    {"gen/out1.js", false},
                                    {"gen/out2.js", true},
                                    {"f", false, true, true},
                                    {"f/inner", false},
                                    {"d", false, false, true},
                                    {"d/x", true}});
  ASSERT_EQ(built.batches.size(), 1u);
  EXPECT_EQ(built.batches[0].deletes, (std::vector<std::string>{"d", "f", "gen"}));
  EXPECT_EQ(entries(built.batches[0].tar), (std::vector<std::string>{"d", "f/inner", "gen/out1.js"}));
}

TEST_F(BuildTest, RotationAndSizeLimit) {
  sized("a40", 40 << 20);
  sized("b30", 30 << 20);
  auto two = build(dir.string(), {{"a40", false}, {"b30", false}});
  ASSERT_EQ(two.batches.size(), 2u);
  EXPECT_EQ(two.batches[0].files, 1);
  EXPECT_EQ(two.batches[1].files, 1);

  sized("c30", 30 << 20);
  auto one = build(dir.string(), {{"b30", false}, {"c30", false}});
  ASSERT_EQ(one.batches.size(), 1u);
  EXPECT_EQ(one.batches[0].files, 2);

  sized("exact", kMaxFileBytes);
  sized("over", kMaxFileBytes + 1);
  auto limit = build(dir.string(), {{"exact", false}, {"over", false}});
  ASSERT_EQ(limit.batches.size(), 1u);
  EXPECT_EQ(entries(limit.batches[0].tar), std::vector<std::string>{"exact"});
  EXPECT_EQ(limit.skipped, std::vector<std::string>{"skipped over: 64 MiB is over the 64 MiB limit"});
}

// Names USTAR cannot hold travel in pax records; links are never sent.
TEST_F(BuildTest, LinksAreSkippedAndLongOrNonAsciiNamesSent) {
  write("target", "t");
  std::error_code ec;
  fs::create_symlink("target", dir / "link", ec);
  if (ec) GTEST_SKIP() << "this system makes no symbolic links (wine has none): " << ec.message();
  std::string longName(120, 'n');
  write(longName, "x");
  write("sp ace/\u00fc \u00f1.txt", "u");
  auto built =
      build(dir.string(), {{"link", false}, {longName, false}, {"target", false}, {"sp ace/\u00fc \u00f1.txt", false}});
  EXPECT_EQ(built.skipped, std::vector<std::string>{"skipped link: not a plain file or directory"});
  ASSERT_EQ(built.batches.size(), 1u);
  EXPECT_EQ(entries(built.batches[0].tar),
            (std::vector<std::string>{longName, "sp ace/\u00fc \u00f1.txt", "target"}));
  EXPECT_EQ(built.batches[0].files, 3);
}

TEST_F(BuildTest, MatcherRules) {
  write(".dockerignore", "*\n");
  auto m = newMatcher(dir.string());
  ASSERT_TRUE(m.has_value());
  EXPECT_FALSE(m->ignored("Dockerfile"));
  EXPECT_TRUE(m->ignored("sub/Dockerfile"));
  EXPECT_TRUE(m->ignored("main.go"));

  write(".dockerignore", "# only comments\n\n");
  auto none = newMatcher(dir.string());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->ignored(".git/HEAD"));
  EXPECT_TRUE(none->ignored("node_modules\\x\\index.js"));
  EXPECT_FALSE(none->ignored("lib/node_modules/x.js"));

  write(".dockerignore", "build\n!build/keep\n");
  auto ex = newMatcher(dir.string());
  ASSERT_TRUE(ex.has_value());
  EXPECT_TRUE(ex->ignored("build/out.o"));
  EXPECT_FALSE(ex->ignored("build/keep"));
  // The excluded directory is still walked for what its exception brings back.
  EXPECT_TRUE(ex->ignored("build"));
  EXPECT_TRUE(ex->mayKeepBelow("build"));
  EXPECT_FALSE(ex->mayKeepBelow("other"));
}

// The rescan after lost events walks what the watcher walks: a file an exception
// brings back below an ignored directory was sent, so it must not be deleted.
TEST_F(BuildTest, RescanSeesWhatAnExceptionKeepsBelowAnIgnoredDir) {
  write(".dockerignore", "build\n!build/keep\n");
  write("build/keep", "kept");
  write("build/other", "left out");
  write("main.go", "package main");
  auto m = newMatcher(dir.string());
  ASSERT_TRUE(m.has_value());
  auto synced = SyncedFiles::scan(dir.string(), *m);
  // What the watcher sends when build/keep changes.
  auto sent = build(dir.string(), {Change{.path = "build/keep"}});
  ASSERT_EQ(sent.batches.size(), 1u);
  synced.record(sent.batches[0]);
  write("main.go", "package main // changed");
  std::vector<std::string> found;
  for (const auto& c : synced.differences(dir.string(), *m)) found.push_back(c.path + (c.deleted ? " deleted" : ""));
  EXPECT_EQ(found, std::vector<std::string>{"main.go"});
}

// A folder removed while events were lost is deleted as one path, however many
// files it held; a file gone from a folder that remains goes alone.
TEST_F(BuildTest, RescanDeletesARemovedFolderAsOnePath) {
  for (int i = 0; i < 50; i++) write(fmt::format("gen/sub/f{}", i), "x");
  write("lib/a", "a");
  write("lib/b", "b");
  auto m = newMatcher(dir.string());
  ASSERT_TRUE(m.has_value());
  auto synced = SyncedFiles::scan(dir.string(), *m);
  fs::remove_all(dir / "gen");
  fs::remove(dir / "lib/a");
  std::vector<std::string> found;
  for (const auto& c : synced.differences(dir.string(), *m)) found.push_back(c.path + (c.deleted ? " deleted" : ""));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"gen deleted", "lib/a deleted"}));
}

// Live sync leaves out exactly what packing leaves out: the Dockerfile's own
// ignore file, an allow-list, the service's Dockerfile kept.
TEST_F(BuildTest, MatcherFollowsTheServiceDockerfile) {
  write(".dockerignore", "src\n");
  write("docker/web.Dockerfile.dockerignore", "**\n!src/**\n");
  auto m = newMatcher(dir.string(), "docker/web.Dockerfile");
  ASSERT_TRUE(m.has_value()) << m.error().text();
  struct Row {
    const char* path;
    bool ignored;
    bool walked;  // for a directory: watched and walked
  };
  for (const Row& r : std::vector<Row>{{"src/app.js", false, true},
                                       {"src/lib/new/x.js", false, true},
                                       {"src", true, true},
                                       {"notes.txt", true, false},
                                       {"docs", true, false},
                                       {"docker/web.Dockerfile", false, true},
                                       {"docker", true, true},
                                       {"Dockerfile", false, true},
                                       {".git/src/x", true, false}}) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(m->ignored(r.path), r.ignored);
    EXPECT_EQ(!m->ignored(r.path) || m->mayKeepBelow(r.path), r.walked);
  }
  // Without the Dockerfile's own file, the root one applies.
  auto root = newMatcher(dir.string(), "Dockerfile");
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(root->ignored("src/app.js"));
  EXPECT_FALSE(root->ignored("notes.txt"));
}

}  // namespace
}  // namespace tess::watch
