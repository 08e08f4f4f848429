// A single-threaded gzip stream into an open file descriptor, for archives that
// are written as they are produced and never held whole in memory. The header
// carries no file name and no time, so equal input gives equal bytes.
#pragma once

#include <memory>
#include <string_view>

#include "archive/tar_writer.h"
#include "base/error.h"

namespace tess::archive {

class GzipFileWriter : public ByteSink {
public:
  // Writes to fd, which stays owned by the caller. Default compression level.
  explicit GzipFileWriter(int fd);
  ~GzipFileWriter() override;

  base::Result<void> write(std::string_view data) override;
  // Ends the gzip member. Call once.
  base::Result<void> finish();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::archive
