// Bytes from the system's secure random source.
#pragma once

#include <cstddef>
#include <string>

namespace tess::os {

// n random bytes. Throws std::runtime_error if the system has no random source,
// which no caller can do without.
std::string randomBytes(size_t n);

}  // namespace tess::os
