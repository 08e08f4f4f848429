// Packing what only Linux file systems hold (FIFOs, sockets, device nodes, set-id
// and sticky bits, links), with the archive read back by the system's tar and gzip.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "archive/sha256.h"
#include "archive/tar_writer.h"
#include "bundle/pack_context.h"
#include "bundle/pack_fixture_test.h"

namespace tess::bundle {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs a shell command and returns its standard output. A non-zero status from pclose is appended
// as "<exit N>", so a failed command makes string comparisons fail visibly. If popen fails, the
// result is empty.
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

// Each helper overwrites out.tgz with the archive's spooled bytes and then reads it back with the
// system's tar or gzip.
class PackAndList : public Pack {
protected:
  // GNU tar's listing: mode, owner, size, name (and link target), one line each.
  std::string list(const PackedArchive& a) {
    // awk blanks the fourth and fifth fields (the date and time of tar -tv) and tr squeezes the
    // spaces, leaving mode, owner, size and name.
    std::ofstream(path("out.tgz"), std::ios::binary) << a.tarGz.readAll().value();
    return run("tar --numeric-owner -tvzf " + path("out.tgz") + " | awk '{$4=$5=\"\"; print}' | tr -s ' '");
  }
  std::set<std::string> names(const PackedArchive& a) {
    std::ofstream(path("out.tgz"), std::ios::binary) << a.tarGz.readAll().value();
    std::set<std::string> out;
    std::string all = run("tar -tzf " + path("out.tgz"));
    // Splits the output at each newline into a set, so the entry order is not checked here. A
    // final line without a newline would be dropped.
    for (size_t i = 0, j; (j = all.find('\n', i)) != std::string::npos; i = j + 1) out.insert(all.substr(i, j - i));
    return out;
  }
  std::string tarStream(const PackedArchive& a) {
    std::ofstream(path("out.tgz"), std::ios::binary) << a.tarGz.readAll().value();
    // The decompressed bytes are the raw tar stream that the digest covers.
    return run("gzip -dc " + path("out.tgz"));
  }

};

TEST_F(PackAndList, ArchiveListsEveryKindInByteOrderAndMatchesItsDigest) {
  // The 90-byte directory plus the 40-byte one makes paths of 132 bytes and more. These are longer
  // than the 100-byte ustar name field, so they must be split across prefix and name.
  std::string longDir = "ctx/" + std::string(90, 'p') + "/" + std::string(40, 'q');
  file("ctx/Dockerfile", "FROM scratch\n");
  file("ctx/a.txt", "text");
  // The listing expects a/ as drwxr-x---, with the 0750 given below, even though the file inside
  // it is made first.
  file("ctx/a/b", "bee", 0600);
  dir("ctx/a", 0750);
  // 04755 sets the set-user-id bit, which tar shows as "rws".
  file("ctx/bin/run", "#!/bin/sh\n", 04755);
  // 01777 sets the sticky bit, which tar shows as the trailing "t".
  dir("ctx/empty", 01777);
  symlink("a", "ctx/link-dir");
  // The target is outside the context; the expected listing keeps it only as link text.
  symlink("../../outside/secret", "ctx/out");
  // A FIFO appears as type "p" with size 0, so its content is never read.
  ASSERT_EQ(mkfifo(path("ctx/pipe").c_str(), 0640), 0);
  file(longDir + "/file.txt", std::string(1000, 'x'));

  PackedArchive a = pack();
  ASSERT_EQ(a.sha256.size(), 64u);
  std::string p = std::string(90, 'p'), q = std::string(40, 'q');
  // Byte order over the paths, with directories named without their slash: "Dockerfile" comes
  // first because 'D' (0x44) sorts before 'a' (0x61). "a" sorts before "a.txt" as its prefix, and
  // "a.txt" before "a/b" because '.' (0x2E) sorts before '/' (0x2F). The long "ppp..." comes after
  // "pipe" because 'p' sorts after 'i'.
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
  // The digest is taken over the uncompressed stream, so hashing the gzip -dc output must
  // reproduce it.
  EXPECT_EQ(archive::sha256Hex(tar), a.sha256);
  // No pax headers (the long path uses the prefix field), times zero, and the
  // stream ends right after the two zero blocks.
  EXPECT_EQ(tar.find("PaxHeaders"), std::string::npos);
  // Every tar record is a whole 512-byte block.
  EXPECT_EQ(tar.size() % 512, 0u);
  EXPECT_EQ(tar.substr(tar.size() - 1024), std::string(1024, '\0'));
  // The block before the two end blocks is the padded tail of the 1000-byte file, which is not all
  // zero. This shows no extra zero block was written.
  EXPECT_NE(tar.substr(tar.size() - 1536, 512), std::string(512, '\0'));
  std::ofstream(path("out.tgz"), std::ios::binary) << a.tarGz.readAll().value();
  EXPECT_EQ(run("gzip -t " + path("out.tgz") + " && echo ok"), "ok\n");
  // All 14 entries carry time zero, which bsdtar prints as the start of 1970.
  EXPECT_THAT(run("bsdtar -tvzf " + path("out.tgz") + " | grep -c 'Jan  1  1970'"), "14\n");
}

TEST_F(PackAndList, EmptyDirectoryIsTheRootEntryAndTwoZeroBlocks) {
  dir("ctx");
  PackedArchive a = pack();
  std::string tar = tarStream(a);
  // 1536 bytes is the "./" header block plus the two 512-byte zero blocks that end the stream.
  ASSERT_EQ(tar.size(), 1536u);
  EXPECT_EQ(tar.substr(0, 2), "./");
  EXPECT_EQ(tar.substr(512), std::string(1024, '\0'));
  // The digest of every empty context, on every machine.
  EXPECT_EQ(a.sha256, "d68f1aa92ae64e55c176a9e7a87d520385783cd2b7cffd3573e1daf8e287aca4");
}

TEST_F(PackAndList, DockerignoreRules) {
  struct Case {
    const char* what;
    std::string dockerignore;
    std::set<std::string> expected;
  };
  // Every path when nothing is excluded, including the ignore file itself. "sub/Dockerfile" is an
  // ordinary file here, not a Dockerfile that is kept.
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
    // Rebuilt from scratch so files from one case cannot leak into the next. Each file's content
    // is its own name.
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
TEST_F(PackAndList, ContextRulesOfTheServiceDockerfile) {
  struct Case {
    const char* what;
    std::string dockerfile;
    // Paths relative to the context mapped to their contents, written after the tree is built.
    std::map<std::string, std::string> ignoreFiles;
    std::set<std::string> expected;
  };
  // Names ending in "/" become directories; "docs/" stays empty.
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
      // "./" is the context itself and is already made by the loop's first real entry.
      if (name == "./") continue;
      if (name.ends_with("/")) dir("ctx/" + name);
      else file("ctx/" + name, name);
    }
    for (const auto& [name, content] : c.ignoreFiles) file("ctx/" + name, content);
    // Calls the three-argument overload directly so each case can pass its own Dockerfile.
    auto r = packContext(base::Context::background(), path("ctx"), c.dockerfile);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(names(*r), c.expected);
  }
}

TEST_F(PackAndList, UnpackableKindsAndUnreadableFoldersEndPacking) {
  // A socket.
  file("sock/Dockerfile", "x");
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = path("sock/s.sock");
  // The strict less-than leaves room for the terminating NUL, so strcpy below fits within
  // sun_path.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  // Binding creates the socket's inode in the tree.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A socket ends packing with the tar writer's error instead of being skipped.
  EXPECT_EQ(packError("sock").text(), "archive/tar: sockets not supported");
  close(s);


  // A directory that cannot be listed (root reads it anyway).
  if (geteuid() != 0) {
    dir("locked/inner", 0);
    // The error names the inner directory, so packing stops there rather than leaving it out.
    EXPECT_THAT(packError("locked").text(), HasSubstr("open " + path("locked/inner") + ": permission denied"));
  }

}

TEST_F(PackAndList, DeviceNodesCarryTheirNumbers) {
  // mknod for device nodes is refused to other users.
  if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
  dir("ctx");
  ASSERT_EQ(mknod(path("ctx/null").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
  ASSERT_EQ(mknod(path("ctx/disk").c_str(), S_IFBLK | 0600, makedev(8, 17)), 0);
  // Device entries show "major,minor" in the size column, and "disk" sorts before "null".
  EXPECT_EQ(list(pack()),
            "drwxr-xr-x 0/0 0 ./\n"
            "brw------- 0/0 8,17 disk\n"
            "crw-r--r-- 0/0 1,3 null\n");
}

TEST_F(PackAndList, ContextDirectoryMayItselfBeALink) {
  file("real/Dockerfile", "FROM x\n");
  // Only the link named as the context is followed. The listing holds just the target's contents,
  // with no entry for the link itself.
  symlink("real", "ctx");
  EXPECT_EQ(names(pack()), (std::set<std::string>{"./", "Dockerfile"}));
}

TEST_F(PackAndList, WriteEntryAlone) {
  file("ctx/f", "abc", 0640);
  std::string tar;
  // An in-memory sink that never fails, so the plain tar stream can be read back without gzip.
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
  // Closing writes the end blocks that tar needs to read the stream.
  ASSERT_TRUE(tw.close());
  std::ofstream(path("alone.tar"), std::ios::binary) << tar;
  EXPECT_EQ(run("tar -xOf " + path("alone.tar") + " f"), "abc");
  // The missing path fails at its lstat before anything reaches the closed writer, and the error
  // carries the joined path.
  auto missing = writeEntry(tw, path("ctx"), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "lstat " + path("ctx/nope") + ": no such file or directory");
}

}  // namespace
}  // namespace tess::bundle
