#include "bundle/pack_context.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "archive/sha256.h"

namespace tess::bundle {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (rc != 0) out += "<exit " + std::to_string(rc) + ">";
  return out;
}

class Pack : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tess-pack-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }

  std::string path(const std::string& rel) const { return (root_ / rel).string(); }
  void file(const std::string& rel, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(fs::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary) << content;
    ASSERT_EQ(chmod(path(rel).c_str(), mode), 0);
  }
  void dir(const std::string& rel, mode_t mode = 0755) {
    fs::create_directories(path(rel));
    ASSERT_EQ(chmod(path(rel).c_str(), mode), 0);
  }
  void symlink(const std::string& target, const std::string& rel) { fs::create_symlink(target, path(rel)); }

  PackedArchive pack(const std::string& rel = "ctx", const PackHooks& hooks = {}) {
    auto r = packContext(base::Context::background(), path(rel), hooks);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : PackedArchive{};
  }
  base::Error packError(const std::string& rel = "ctx", const PackHooks& hooks = {}) {
    auto r = packContext(base::Context::background(), path(rel), hooks);
    EXPECT_FALSE(r);
    return r ? base::Error("packed") : r.error();
  }

  // GNU tar's listing: mode, owner, size, name (and link target), one line each.
  std::string list(const PackedArchive& a) {
    std::ofstream(path("out.tgz"), std::ios::binary) << a.tarGz.readAll().value();
    return run("tar --numeric-owner -tvzf " + path("out.tgz") + " | awk '{$4=$5=\"\"; print}' | tr -s ' '");
  }
  std::set<std::string> names(const PackedArchive& a) {
    std::ofstream(path("out.tgz"), std::ios::binary) << a.tarGz.readAll().value();
    std::set<std::string> out;
    std::string all = run("tar -tzf " + path("out.tgz"));
    for (size_t i = 0, j; (j = all.find('\n', i)) != std::string::npos; i = j + 1) out.insert(all.substr(i, j - i));
    return out;
  }
  std::string tarStream(const PackedArchive& a) {
    std::ofstream(path("out.tgz"), std::ios::binary) << a.tarGz.readAll().value();
    return run("gzip -dc " + path("out.tgz"));
  }

  fs::path root_;
};

TEST_F(Pack, ArchiveListsEveryKindInByteOrderAndMatchesItsDigest) {
  std::string longDir = "ctx/" + std::string(90, 'p') + "/" + std::string(40, 'q');
  file("ctx/Dockerfile", "FROM scratch\n");
  file("ctx/a.txt", "text");
  file("ctx/a/b", "bee", 0600);
  dir("ctx/a", 0750);
  file("ctx/bin/run", "#!/bin/sh\n", 04755);
  dir("ctx/empty", 01777);
  symlink("a", "ctx/link-dir");
  symlink("../../outside/secret", "ctx/out");
  ASSERT_EQ(mkfifo(path("ctx/pipe").c_str(), 0640), 0);
  file(longDir + "/file.txt", std::string(1000, 'x'));

  PackedArchive a = pack();
  ASSERT_EQ(a.sha256.size(), 64u);
  std::string p = std::string(90, 'p'), q = std::string(40, 'q');
  EXPECT_EQ(list(a),
            "drwxr-xr-x 0/0 0 ./\n"
            "-rw-r--r-- 0/0 13 Dockerfile\n"
            "drwxr-x--- 0/0 0 a/\n"
            "-rw-r--r-- 0/0 4 a.txt\n"
            "-rw------- 0/0 3 a/b\n"
            "drwxr-xr-x 0/0 0 bin/\n"
            "-rwsr-xr-x 0/0 10 bin/run\n"
            "drwxrwxrwt 0/0 0 empty/\n"
            "lrwxrwxrwx 0/0 0 link-dir -> a\n"
            "lrwxrwxrwx 0/0 0 out -> ../../outside/secret\n"
            "prw-r----- 0/0 0 pipe\n"
            "drwxr-xr-x 0/0 0 " + p + "/\n"
            "drwxr-xr-x 0/0 0 " + p + "/" + q + "/\n"
            "-rw-r--r-- 0/0 1000 " + p + "/" + q + "/file.txt\n");

  std::string tar = tarStream(a);
  EXPECT_EQ(archive::sha256Hex(tar), a.sha256);
  // No pax headers (the long path uses the prefix field), times zero, and the
  // stream ends right after the two zero blocks.
  EXPECT_EQ(tar.find("PaxHeaders"), std::string::npos);
  EXPECT_EQ(tar.size() % 512, 0u);
  EXPECT_EQ(tar.substr(tar.size() - 1024), std::string(1024, '\0'));
  EXPECT_NE(tar.substr(tar.size() - 1536, 512), std::string(512, '\0'));
  std::ofstream(path("out.tgz"), std::ios::binary) << a.tarGz.readAll().value();
  EXPECT_EQ(run("gzip -t " + path("out.tgz") + " && echo ok"), "ok\n");
  EXPECT_THAT(run("bsdtar -tvzf " + path("out.tgz") + " | grep -c 'Jan  1  1970'"), "14\n");
}

TEST_F(Pack, SameTreeSameDigestWhateverTheTimesOwnersAndCreationOrder) {
  auto make = [&](const std::string& base, bool reversed) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"Dockerfile", "FROM node:20\n"}, {"src/index.js", "console.log(1)\n"},
        {"src/lib/a.js", "a"}, {"z.bin", std::string(5000, '\x01')}};
    if (reversed) std::reverse(files.begin(), files.end());
    for (auto& [rel, content] : files) file(base + "/" + rel, content);
    symlink("src", base + "/s");
  };
  make("one", false);
  make("two", true);
  struct timespec times[2] = {{123456789, 0}, {987654321, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("two/src/index.js").c_str(), times, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, path("two/src").c_str(), times, 0), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(path("two/z.bin").c_str(), 4321, 4321), 0);
    ASSERT_EQ(lchown(path("two/s").c_str(), 4321, 4321), 0);
  }
  PackedArchive one = pack("one"), two = pack("two"), again = pack("one");
  EXPECT_EQ(one.sha256, two.sha256);
  EXPECT_TRUE(one.tarGz.readAll().value() == again.tarGz.readAll().value()) << "the compressed bytes are stable too";

  // Any change of name, content, kind or permission bits changes the digest.
  ASSERT_EQ(chmod(path("two/z.bin").c_str(), 0600), 0);
  EXPECT_NE(pack("two").sha256, one.sha256);
}

TEST_F(Pack, EmptyDirectoryIsTheRootEntryAndTwoZeroBlocks) {
  dir("ctx");
  PackedArchive a = pack();
  std::string tar = tarStream(a);
  ASSERT_EQ(tar.size(), 1536u);
  EXPECT_EQ(tar.substr(0, 2), "./");
  EXPECT_EQ(tar.substr(512), std::string(1024, '\0'));
  // The digest of every empty context, on every machine.
  EXPECT_EQ(a.sha256, "d68f1aa92ae64e55c176a9e7a87d520385783cd2b7cffd3573e1daf8e287aca4");
}

TEST_F(Pack, DockerignoreRules) {
  struct Case {
    const char* what;
    std::string dockerignore;
    std::set<std::string> expected;
  };
  std::set<std::string> all = {"./", ".dockerignore", "Dockerfile", "Dockerfile.dev", "sub/", "sub/Dockerfile",
                               "logs/", "logs/keep.txt", "logs/x.log", "src/", "src/main.c", "src/gen/", "src/gen/g.c"};
  std::vector<Case> cases = {
      {"comments and blank lines exclude nothing", "# nothing\n\n   \n", all},
      {"the root Dockerfile is always packed", "Dockerfile*\n**/Dockerfile\n",
       {"./", ".dockerignore", "Dockerfile", "sub/", "logs/", "logs/keep.txt", "logs/x.log", "src/", "src/main.c",
        "src/gen/", "src/gen/g.c"}},
      {"an exception reaches below an excluded directory", "logs\n!logs/keep.txt\n",
       {"./", ".dockerignore", "Dockerfile", "Dockerfile.dev", "sub/", "sub/Dockerfile", "logs/", "logs/keep.txt",
        "src/", "src/main.c", "src/gen/", "src/gen/g.c"}},
      {"everything, then exceptions", "*\n!src\nsrc/gen\n",
       {"./", "Dockerfile", "src/", "src/main.c"}},
      {"the ignore file can leave itself out", ".dockerignore\n**/*.log\n",
       {"./", "Dockerfile", "Dockerfile.dev", "sub/", "sub/Dockerfile", "logs/", "logs/keep.txt", "src/",
        "src/main.c", "src/gen/", "src/gen/g.c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path("ctx"));
    for (const char* f : {"Dockerfile", "Dockerfile.dev", "sub/Dockerfile", "logs/keep.txt", "logs/x.log",
                          "src/main.c", "src/gen/g.c"})
      file(std::string("ctx/") + f, f);
    file("ctx/.dockerignore", c.dockerignore);
    EXPECT_EQ(names(pack()), c.expected);
  }
}

// The rules as Docker applies them to a real project: exceptions below excluded
// directories, the service's own Dockerfile, and the Dockerfile's own ignore file.
TEST_F(Pack, ContextRulesOfTheServiceDockerfile) {
  struct Case {
    const char* what;
    std::string dockerfile;
    std::map<std::string, std::string> ignoreFiles;
    std::set<std::string> expected;
  };
  std::set<std::string> tree = {"./", "Dockerfile", "Dockerfile.prod", ".env", "README.md", "docker/",
                                "docker/Dockerfile.web", "docker/notes.txt", "src/", "src/index.js", "src/lib/",
                                "src/lib/b.js", "src/lib/c.js", "docs/"};
  // The whole tree with these ignore files, less one path.
  auto treeWith = [&](std::initializer_list<const char*> add, const char* drop) {
    std::set<std::string> s = tree;
    s.insert(add.begin(), add.end());
    s.erase(drop);
    return s;
  };
  std::vector<Case> cases = {
      {"an allow-list brings back a directory and the directories on the way", "Dockerfile",
       {{".dockerignore", "**\n!src/**\n"}},
       {"./", "Dockerfile", "src/", "src/index.js", "src/lib/", "src/lib/b.js", "src/lib/c.js"}},
      {"one file back from an excluded directory", "Dockerfile",
       {{".dockerignore", "src\n!src/lib/b.js\n"}},
       {"./", ".dockerignore", "Dockerfile", "Dockerfile.prod", ".env", "README.md", "docker/",
        "docker/Dockerfile.web", "docker/notes.txt", "src/", "src/lib/", "src/lib/b.js", "docs/"}},
      {"an exception that matches nothing below leaves the directory out", "Dockerfile",
       {{".dockerignore", "**\n!docs/*.md\n"}}, {"./", "Dockerfile"}},
      {"the named Dockerfile is packed though a generator's pattern ignores it", "Dockerfile.prod",
       {{".dockerignore", "**/Dockerfile*\n"}},
       {"./", ".dockerignore", "Dockerfile", "Dockerfile.prod", ".env", "README.md", "docker/", "docker/notes.txt",
        "src/", "src/index.js", "src/lib/", "src/lib/b.js", "src/lib/c.js", "docs/"}},
      {"a named Dockerfile inside an excluded folder comes back alone", "./docker/Dockerfile.web",
       {{".dockerignore", "docker\n"}},
       {"./", ".dockerignore", "Dockerfile", "Dockerfile.prod", ".env", "README.md", "docker/",
        "docker/Dockerfile.web", "src/", "src/index.js", "src/lib/", "src/lib/b.js", "src/lib/c.js", "docs/"}},
      {"the Dockerfile's own ignore file wins over the root's", "Dockerfile.prod",
       {{".dockerignore", "README.md\n"}, {"Dockerfile.prod.dockerignore", ".env\n"}},
       treeWith({".dockerignore", "Dockerfile.prod.dockerignore"}, ".env")},
      {"the own ignore file sits beside the Dockerfile", "docker/Dockerfile.web",
       {{".dockerignore", "README.md\n"}, {"docker/Dockerfile.web.dockerignore", "src\n"}},
       {"./", ".dockerignore", "Dockerfile", "Dockerfile.prod", ".env", "README.md", "docker/",
        "docker/Dockerfile.web", "docker/Dockerfile.web.dockerignore", "docker/notes.txt", "docs/"}},
      {"another Dockerfile's ignore file does not count", "Dockerfile",
       {{".dockerignore", "README.md\n"}, {"Dockerfile.prod.dockerignore", ".env\n"}},
       treeWith({".dockerignore", "Dockerfile.prod.dockerignore"}, "README.md")},
      {"a context without a Dockerfile of its own reads only .dockerignore", "",
       {{".dockerignore", "README.md\n"}, {"Dockerfile.dockerignore", ".env\n"}},
       treeWith({".dockerignore", "Dockerfile.dockerignore"}, "README.md")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path("ctx"));
    for (const auto& name : tree) {
      if (name == "./") continue;
      if (name.ends_with("/")) dir("ctx/" + name);
      else file("ctx/" + name, name);
    }
    for (const auto& [name, content] : c.ignoreFiles) file("ctx/" + name, content);
    auto r = packContext(base::Context::background(), path("ctx"), c.dockerfile);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(names(*r), c.expected);
  }
}

TEST_F(Pack, FailuresEndPackingWithTheirCause) {
  // A socket.
  file("sock/Dockerfile", "x");
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = path("sock/s.sock");
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(packError("sock").text(), "archive/tar: sockets not supported");
  close(s);

  // A missing context, a context that is a file, a bad pattern.
  EXPECT_EQ(packError("missing").text(), "open " + path("missing") + ": no such file or directory");
  file("plain", "x");
  EXPECT_THAT(packError("plain").text(), HasSubstr("not a directory"));
  file("bad/.dockerignore", "ok\n[oops\n");
  EXPECT_THAT(packError("bad").text(), HasSubstr(path("bad/.dockerignore") + ": invalid pattern \"[oops\""));

  // A directory that cannot be listed (root reads it anyway).
  if (geteuid() != 0) {
    dir("locked/inner", 0);
    EXPECT_THAT(packError("locked").text(), HasSubstr("open " + path("locked/inner") + ": permission denied"));
  }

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

TEST_F(Pack, DeviceNodesCarryTheirNumbers) {
  if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
  dir("ctx");
  ASSERT_EQ(mknod(path("ctx/null").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
  ASSERT_EQ(mknod(path("ctx/disk").c_str(), S_IFBLK | 0600, makedev(8, 17)), 0);
  EXPECT_EQ(list(pack()),
            "drwxr-xr-x 0/0 0 ./\n"
            "brw------- 0/0 8,17 disk\n"
            "crw-r--r-- 0/0 1,3 null\n");
}

TEST_F(Pack, ContextDirectoryMayItselfBeALink) {
  file("real/Dockerfile", "FROM x\n");
  symlink("real", "ctx");
  EXPECT_EQ(names(pack()), (std::set<std::string>{"./", "Dockerfile"}));
}

TEST_F(Pack, WriteEntryAlone) {
  file("ctx/f", "abc", 0640);
  std::string tar;
  struct Sink : archive::ByteSink {
    std::string& s;
    explicit Sink(std::string& t) : s(t) {}
    base::Result<void> write(std::string_view d) override {
      s.append(d);
      return {};
    }
  } sink(tar);
  archive::TarWriter tw(sink);
  ASSERT_TRUE(writeRoot(tw));
  ASSERT_TRUE(writeEntry(tw, path("ctx"), "f"));
  ASSERT_TRUE(tw.close());
  std::ofstream(path("alone.tar"), std::ios::binary) << tar;
  EXPECT_EQ(run("tar -xOf " + path("alone.tar") + " f"), "abc");
  auto missing = writeEntry(tw, path("ctx"), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "lstat " + path("ctx/nope") + ": no such file or directory");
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
  symlink("node_modules", "ctx/link");
  auto sizes = topLevelSizes(base::Context::background(), path("ctx"));
  ASSERT_TRUE(sizes) << sizes.error().text();
  std::vector<std::pair<std::string, uint64_t>> got;
  for (auto& s : *sizes) got.emplace_back(s.name, s.bytes);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, uint64_t>>{
                     {"node_modules", 4000}, {"src", 500}, {"Dockerfile", 13}, {".dockerignore", 5}, {"link", 0}}));
}

}  // namespace
}  // namespace tess::bundle
