/*
 * Fills the buffer with one call to BCryptGenRandom using the system-preferred generator, so no
 * algorithm handle is opened.
 */
#include "os/random_bytes.h"

#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <stdexcept>

namespace tess::os {

std::string randomBytes(size_t n) {
  std::string bytes(n, '\0');
  // With n of zero no call is made and an empty string is returned.
  if (n > 0 && !BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                                 static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("no secure random source");
  return bytes;
}

}  // namespace tess::os
