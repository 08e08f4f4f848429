// Taking the executable out of a downloaded release archive, in memory. Only the
// named file is read; nothing is written to disk, so hostile entry names (absolute
// paths, "..", links) cannot reach anything.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::selfupdate {

// Largest executable taken out of an archive.
inline constexpr size_t kMaxExecutableBytes = size_t{256} << 20;

// The first regular file whose last path element is `wanted`. `fileName` picks the
// format: a name ending in ".zip" is a zip archive, anything else a gzip-compressed
// tar archive.
base::Result<std::string> extractExecutable(std::string_view archive, std::string_view fileName,
                                            std::string_view wanted);

}  // namespace tess::selfupdate
