// A gzip archive written into an open file descriptor as its stream is produced,
// compressed on every core by the parallel writer and never held whole in
// memory, with the SHA-256 of the uncompressed stream taken on the way. Equal
// input gives equal bytes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "archive/tar_writer.h"
#include "base/error.h"

namespace tess::archive {

class GzipFileWriter : public ByteSink {
public:
  // Writes to fd, which stays owned by the caller.
  explicit GzipFileWriter(int fd);
  ~GzipFileWriter() override;

  base::Result<void> write(std::string_view data) override;
  // Ends the gzip member and returns the lowercase hex SHA-256 of everything
  // written. Call once.
  base::Result<std::string> finish();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::archive
