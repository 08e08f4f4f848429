// Where a packed archive lives: in an unlinked file in TMPDIR, so memory stays
// flat whatever the context's size, a full disk is one clear error, and nothing
// is left behind. Each case runs in a child process, which gets its own peak
// memory and its own mount namespace. (Linux alone: peak memory from /proc, a private
// tmpfs, fork. Windows spools are checked for leftovers with the os area's tests.)
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "bundle/pack_context.h"

namespace tess::bundle {
namespace {

namespace fs = std::filesystem;

// Runs body in a forked child and returns what it returned.
std::string spoolTestInChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = body();
    for (size_t off = 0; off < out.size();) {
      ssize_t n = write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "<child ended with status " + std::to_string(status) + ">";
  return out;
}

// Bytes that no compressor shrinks, written without holding them.
void writeNoise(const fs::path& p, uint64_t size) {
  std::ofstream f(p, std::ios::binary);
  std::mt19937_64 rng(42);
  std::string buf(1 << 20, '\0');
  for (uint64_t done = 0; done < size; done += buf.size()) {
    for (size_t i = 0; i < buf.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(buf.data() + i, &v, 8);
    }
    f.write(buf.data(), static_cast<std::streamsize>(std::min<uint64_t>(buf.size(), size - done)));
  }
}

uint64_t procStatusKiB(const char* key) {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::string(key).size()));
  return 0;
}

class PackSpool : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tess-pack-spool-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "ctx");
    std::ofstream(root_ / "ctx/Dockerfile") << "FROM scratch\n";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESS_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TESS_UNDER_TSAN 1
#endif

TEST_F(PackSpool, MemoryStaysFlatWhateverTheContextSize) {
#ifdef TESS_UNDER_TSAN
  GTEST_SKIP() << "ThreadSanitizer's shadow memory multiplies what each thread touches";
#endif
  // An incompressible file far larger than the bound: an archive held in memory
  // would take all of it.
  constexpr uint64_t fileSize = uint64_t{320} << 20;
  constexpr uint64_t boundKiB = 64 << 10;
  writeNoise(root_ / "ctx/big.bin", fileSize);
  std::string got = spoolTestInChild([&]() -> std::string {
    setenv("TMPDIR", root_.c_str(), 1);
    // The peak from here on: the test process's own memory does not count.
    std::ofstream("/proc/self/clear_refs") << "5";
    uint64_t before = procStatusKiB("VmRSS:");
    auto packed = packContext(base::Context::background(), (root_ / "ctx").string());
    if (!packed) return "failed: " + packed.error().text();
    uint64_t peak = procStatusKiB("VmHWM:");
    if (packed->tarGz.size() < fileSize) return "the archive is smaller than its incompressible content";
    return "grew by " + std::to_string((peak - before) >> 10) + " MiB" +
           (peak - before <= boundKiB ? "" : " (over the bound)");
  });
  EXPECT_EQ(got.find("failed"), std::string::npos) << got;
  EXPECT_EQ(got.find("over the bound"), std::string::npos) << got;
  EXPECT_EQ(got.rfind("grew by ", 0), 0u) << got;
}

TEST_F(PackSpool, FullDiskIsOneErrorNamingTmpdirAndLeavesNothing) {
  writeNoise(root_ / "ctx/big.bin", 3 << 20);
  fs::path small = root_ / "small";
  fs::create_directories(small);
  std::string got = spoolTestInChild([&]() -> std::string {
    // A private 1 MiB file system as TMPDIR, seen by this child alone.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
      return "skip: no private mount namespace here";
    setenv("TMPDIR", small.c_str(), 1);
    auto packed = packContext(base::Context::background(), (root_ / "ctx").string());
    if (packed) return "packed into 1 MiB";
    std::string out = packed.error().text();
    // Nothing named there, and the space is all free again.
    if (!fs::is_empty(small)) out += "\nsomething was left in TMPDIR";
    struct statvfs sv;
    if (statvfs(small.c_str(), &sv) == 0 && sv.f_bfree != sv.f_blocks) out += "\nspace is still taken";
    return out;
  });
  if (got.rfind("skip:", 0) == 0) GTEST_SKIP() << got;
  // About 3 MiB of noise needs about as much; what fitted is a little under 1 MiB.
  EXPECT_TRUE(got.starts_with("not enough space in TMPDIR (" + small.string() + ") for the packed archive: it needs about 3.")) << got;
  EXPECT_NE(got.find(" MiB, and "), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with(" fitted \u2014 free space there or set TMPDIR to a directory on a larger disk")) << got;
}

TEST_F(PackSpool, ArchiveIsOneGzipMemberThatToolsRead) {
  writeNoise(root_ / "ctx/noise.bin", 3 << 20);
  std::string text;
  for (int i = 0; text.size() < (5 << 20); i++) text += "line " + std::to_string(i * 7919 % 100003) + " of source\n";
  fs::create_directories(root_ / "ctx/src");
  std::ofstream(root_ / "ctx/src/main.c") << text;
  auto packed = packContext(base::Context::background(), (root_ / "ctx").string());
  ASSERT_TRUE(packed) << packed.error().text();
  fs::path out = root_ / "out.tgz";
  std::ofstream(out, std::ios::binary) << packed->tarGz.readAll().value();
  std::string check =
      "python3 -c 'import sys, tarfile, zlib, hashlib\n"
      "data = open(sys.argv[1], \"rb\").read()\n"
      "d = zlib.decompressobj(31)\n"
      "tar = d.decompress(data)\n"
      "assert d.eof and not d.unused_data, \"not exactly one gzip member\"\n"
      "names = sorted(m.name for m in tarfile.open(sys.argv[1], \"r:gz\"))\n"
      "print(hashlib.sha256(tar).hexdigest(), \" \".join(names))' " +
      out.string();
  FILE* p = popen(check.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  std::string got;
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) got.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << got;
  EXPECT_EQ(got, packed->sha256 + " . Dockerfile noise.bin src src/main.c\n");
  EXPECT_EQ(std::system(("gzip -t " + out.string()).c_str()), 0);
}

}  // namespace
}  // namespace tess::bundle
