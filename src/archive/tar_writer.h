// A streaming tar writer: headers, contents padded to whole blocks, and the two
// zero blocks that end the archive, with no padding to a larger record size.
// It checks that every entry receives exactly the size its header announced.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/tar_header.h"
#include "base/error.h"

namespace tess::archive {

// Where the tar stream goes, in order.
class ByteSink {
public:
  virtual ~ByteSink() = default;
  virtual base::Result<void> write(std::string_view data) = 0;
};

class TarWriter {
public:
  explicit TarWriter(ByteSink& sink) : sink_(sink) {}

  // Starts an entry. Fails when the previous entry received less than its size.
  base::Result<void> writeHeader(const TarHeader& h);
  // Content of the current entry; more than announced fails with
  // "archive/tar: write too long" after writing what fits.
  base::Result<void> write(std::string_view data);
  // Ends the archive. Fails like writeHeader for a short last entry.
  base::Result<void> close();

  uint64_t bytesWritten() const { return written_; }

private:
  base::Result<void> finishEntry();
  base::Result<void> emit(std::string_view data);

  ByteSink& sink_;
  int64_t remaining_ = 0;  // content still owed to the current entry
  int64_t padding_ = 0;    // zeros that complete its last block
  uint64_t written_ = 0;
  bool closed_ = false;
};

}  // namespace tess::archive
