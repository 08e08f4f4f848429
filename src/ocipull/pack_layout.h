// The archive of an image layout directory: a tar stream written straight into
// gzip and SHA-256 in one pass. Names, types and sizes are all it keeps of each
// entry (fixed modes, times at the epoch, owners 0 and unnamed), so the same
// layout always gives the same bytes and the same sum, whatever the umask.
#pragma once

#include <string>

#include "base/error.h"

namespace tess::ocipull {

// Packs the tree under dir into the archive at path (created or truncated) and
// returns the lowercase hex SHA-256 of the uncompressed tar stream.
base::Result<std::string> packLayout(const std::string& dir, const std::string& path);

}  // namespace tess::ocipull
