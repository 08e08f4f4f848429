/*
 * Checks that ParallelGzipWriter's separately compressed blocks always decode as one standard gzip
 * member, through zlib and the gzip tool, across block-boundary sizes, thread counts and window
 * depths. It also checks that an output failure surfaces with the sink's own message, and that the
 * bytes depend only on the input and block size.
 */
#include "archive/parallel_gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace tess::archive {
namespace {

// Inflates exactly one gzip member with zlib; fails on anything after it.
std::string gunzipOneMember(const std::string& gz) {
  z_stream zs{};
  // 16 + 15 makes zlib accept only a gzip wrapper, so a bare deflate stream or a wrong header
  // fails here.
  EXPECT_EQ(inflateInit2(&zs, 16 + 15), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[65536];
  int r;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    r = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (r == Z_OK);
  EXPECT_EQ(r, Z_STREAM_END) << (zs.msg ? zs.msg : "");
  // Z_STREAM_END stops at the end of the first member, so a second member or stray bytes stay
  // unread in avail_in.
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the gzip member";
  inflateEnd(&zs);
  return out;
}

// Text-like data (compressible) with stretches of noise (not compressible).
std::string mixedData(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"int ", "return ", "std::string ", "const ", "{\n", "}\n", "for (", "x", "y = ", "0;\n"};
  std::string s;
  while (s.size() < n) {
    // About one round in eight adds 3000 bytes of noise; the rest add 400 words, so blocks differ
    // in how well they compress and how long they take.
    if (rng() % 8 == 0) {
      for (int i = 0; i < 3000; i++) s.push_back(static_cast<char>(rng()));
    } else {
      for (int i = 0; i < 400; i++) s += words[rng() % 10];
    }
  }
  s.resize(n);
  return s;
}

// Feeds the writer in chunk-sized pieces that do not line up with blocks; substr clamps the last
// piece.
std::string compress(const std::string& data, ParallelGzipWriter::Options o, size_t chunk = 10000) {
  std::string out;
  ParallelGzipWriter w(out, o);
  for (size_t i = 0; i < data.size(); i += chunk) EXPECT_TRUE(w.write(std::string_view(data).substr(i, chunk)));
  auto r = w.finish();
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  EXPECT_EQ(w.inputSize(), data.size());
  return out;
}

TEST(ParallelGzip, BlocksJoinIntoOneStandardMember) {
  constexpr size_t block = 64 * 1024;
  struct Case {
    const char* what;
    std::string data;
  };
  // For "exactly one block", write() submits the block as not last, so finish() sees an empty
  // current block with one submitted and closes the stream with the two-byte empty final block.
  std::vector<Case> cases = {
      {"empty", ""},
      {"shorter than a block", mixedData(1000, 1)},
      {"exactly one block", mixedData(block, 2)},
      {"one byte over a block", mixedData(block + 1, 3)},
      {"exactly three blocks", mixedData(3 * block, 4)},
      {"many blocks of mixed data", mixedData(40 * block + 123, 5)},
      {"zeros", std::string(10 * block, '\0')},
  };
  // The window from the least the writer allows to one deeper than the workers.
  for (auto [threads, window] : {std::pair{1, 0}, {4, 0}, {4, 2}, {8, 20}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads) + ", window " + std::to_string(window));
      std::string gz = compress(c.data, {.threads = threads, .blockSize = block, .window = static_cast<size_t>(window)});
      // 10 bytes of header plus 8 of trailer, the least any member can have, even for empty input.
      ASSERT_GE(gz.size(), 18u);
      // No name, comment or extra field; MTIME 0; XFL 2; OS 255.
      EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10));
      EXPECT_TRUE(gunzipOneMember(gz) == c.data);
    }
  }
}

TEST(ParallelGzip, GzipToolAcceptsIt) {
  // Sizes against gzip -9 are measured by bench/pack on realistic trees.
  if (std::system("gzip --version") != 0) GTEST_SKIP() << "no gzip tool on this system";
  std::string data = mixedData(6 << 20, 7);
  // Default options give 1 MiB blocks, so the 6 MiB input spans six of them.
  std::string gz = compress(data, {}, 1 << 16);
  auto file = std::filesystem::temp_directory_path() / ("tess-pgz-" + std::to_string(getpid()) + ".gz");
  std::ofstream(file, std::ios::binary) << gz;
  EXPECT_EQ(std::system(("gzip -t " + file.string()).c_str()), 0);
  std::filesystem::remove(file);
}

TEST(ParallelGzip, OutputFailureEndsTheStreamWithItsCause) {
  // Fails once some blocks are out, while others are still being compressed.
  struct FailingSink : ByteSink {
    size_t room;
    explicit FailingSink(size_t n) : room(n) {}
    base::Result<void> write(std::string_view d) override {
      if (d.size() > room) return base::failf("no space left on device");
      room -= d.size();
      return {};
    }
  };
  std::string data = mixedData(4 << 20, 11);
  // With room 0 even the 10-byte header fails; with 100000 bytes some blocks are written before
  // the sink refuses one.
  for (size_t room : {size_t{0}, size_t{100000}}) {
    SCOPED_TRACE(room);
    FailingSink sink(room);
    ParallelGzipWriter w(sink, {.threads = 4, .blockSize = 64 * 1024});
    base::Result<void> r;
    // Writing stops at the first failure; finish() is only reached if every write succeeded.
    for (size_t i = 0; i < data.size() && r; i += 5000) r = w.write(std::string_view(data).substr(i, 5000));
    if (r) r = w.finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no space left on device");
  }
}

TEST(ParallelGzip, SameInputSameBytes) {
  std::string data = mixedData(3 << 20, 9);
  // Blocks are cut by blockSize alone and written in stream order, so neither the thread count nor
  // the size of each write may change a byte.
  EXPECT_TRUE(compress(data, {.threads = 8}, 777) == compress(data, {.threads = 2}, 1 << 20));
}

}  // namespace
}  // namespace tess::archive
