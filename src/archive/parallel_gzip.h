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
// Only a bounded window of blocks is in flight, so memory stays at a few blocks
// per worker plus the compressed output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archive/tar_writer.h"
#include "base/error.h"

namespace tess::archive {

// The CPUs this process may run on.
int availableCpus();

class ParallelGzipWriter : public ByteSink {
public:
  struct Options {
    int threads = 0;                 // 0: one per available CPU
    // Each block starts without the previous one's history, which costs a few
    // hundred bytes; at 2 MiB the output stays below gzip -9's even for
    // trees of repetitive source text, where 1 MiB blocks came out larger.
    size_t blockSize = size_t{2} << 20;
    int level = 9;
  };

  // Appends the gzip member to `out`; it is complete once finish() succeeds.
  explicit ParallelGzipWriter(std::string& out);
  ParallelGzipWriter(std::string& out, Options opts);
  ~ParallelGzipWriter() override;

  base::Result<void> write(std::string_view data) override;
  base::Result<void> finish();

  uint64_t inputSize() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::archive
