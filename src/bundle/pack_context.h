// Packing a build context: one reproducible tar stream, hashed and gzip-compressed
// as it is produced.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace tess::bundle {

struct PackedArchive {
  std::string tarGz;   // the gzip-compressed tar stream
  std::string sha256;  // 64 lower-case hex digits over the uncompressed tar stream
};

base::Result<PackedArchive> packContext(const base::Context& ctx, const std::string& dir);

}  // namespace tess::bundle
