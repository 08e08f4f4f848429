// The regular files a packed build context holds, read back from its gzip-
// compressed tar stream: what the platform received, file by file, for live sync
// to compare the tree with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "os/spool.h"

namespace tess::archive {

struct PackedFile {
  std::string path;  // slash-separated, relative to the context
  int64_t size = 0;
  uint32_t mode = 0;   // permission bits
  std::string sha256;  // of the content
};

// In archive order. A stream that is not gzip-compressed tar, or is cut short,
// is an error.
base::Result<std::vector<PackedFile>> packedFiles(const os::Spool& tarGz);

}  // namespace tess::archive
