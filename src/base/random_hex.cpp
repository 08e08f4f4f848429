/*
 * Fills n bytes from getrandom, looping over short reads and EINTR, then spells each byte as two
 * lower-case hex digits, high nibble first.
 */
#include "base/random_hex.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace tess::base {

std::string randomHex(size_t n) {
  std::string bytes(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::getrandom(bytes.data() + got, n - got, 0);
    if (k < 0 && errno == EINTR) continue;
    // Any other failure throws, so no partial string is ever returned.
    if (k < 0) throw std::runtime_error("no secure random source");
    got += static_cast<size_t>(k);
  }
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace tess::base
