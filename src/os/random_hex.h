// Unguessable names and keys (multipart boundaries, upload keys, tokens of the
// local platform) drawn from the system's secure random source.
#pragma once

#include <cstddef>
#include <string>

namespace tess::os {

// n random bytes as 2n lower-case hexadecimal digits. Throws std::runtime_error
// if the system has no random source, which no caller can do without.
std::string randomHex(size_t n);

}  // namespace tess::os
