// A gzip writer that compresses on every core and still produces one standard
// gzip member: one header, one deflate stream, one CRC-32, one size trailer.
//
// The stream is cut into blocks (2 MiB by default), each compressed on its own by
// libdeflate, which is about twice as fast as zlib at the same level. A libdeflate
// stream always ends with a final block; for every block but the last, a worker
// finds that final block's header (zlib's inflate with Z_BLOCK reports block
// boundaries), clears its final bit, and ends it on a byte boundary with an empty
// stored block, the bytes a sync flush would add. Concatenated, the blocks form a
// single deflate stream; their CRC-32s are joined with crc32_combine.
//
// A bounded window of blocks is in flight: more than one per worker, so a slow
// block at the head of the stream does not leave the others idle, and few enough
// that memory stays flat whatever the stream's length. Whichever worker finds the
// head block done writes the finished blocks out in order; the thread that feeds
// the writer only waits when the whole window is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "archive/tar_writer.h"
#include "base/error.h"

namespace tess::archive {

class ParallelGzipWriter : public ByteSink {
public:
  // The level and block size are chosen by their outcome on bench/pack's trees:
  // archives no larger than gzip -9's at the least CPU (see bench/README.md).
  static constexpr int defaultLevel = 7;
  static constexpr size_t defaultBlockSize = size_t{1} << 20;
  // Blocks in flight hold their input and their output; this bounds both.
  static constexpr size_t defaultWindowBytes = size_t{24} << 20;

  struct Options {
    int threads = 0;  // at most; 0: one per available CPU. Each starts when a block waits for it.
    // Each block starts without the previous one's history, which costs a few
    // hundred bytes per block.
    size_t blockSize = defaultBlockSize;
    int level = defaultLevel;
    size_t window = 0;  // blocks in flight; 0: three per worker within defaultWindowBytes
    // Sees the uncompressed stream block by block, in order, on a worker thread,
    // before the block's compressed bytes are written.
    std::function<void(std::string_view)> inOrder;
  };

  // Writes the gzip member to `out`, which must outlive the writer and may be
  // called from any one thread at a time. Complete once finish() succeeds.
  explicit ParallelGzipWriter(ByteSink& out);
  ParallelGzipWriter(ByteSink& out, Options opts);
  // Appends the member to a string.
  explicit ParallelGzipWriter(std::string& out);
  ParallelGzipWriter(std::string& out, Options opts);
  ~ParallelGzipWriter() override;

  base::Result<void> write(std::string_view data) override;
  base::Result<void> finish();

  uint64_t inputSize() const;
  // The compressed bytes written to `out` so far, and the uncompressed bytes
  // they hold; only meaningful once write() or finish() has returned.
  uint64_t outputSize() const;
  uint64_t outputCovers() const;

private:
  void start();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::archive
