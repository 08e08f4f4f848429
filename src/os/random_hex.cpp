/*
 * Each byte becomes two digits, high nibble first: 0xa7 gives "a7", so n bytes give 2n characters.
 */
#include "os/random_hex.h"

#include "os/random_bytes.h"

namespace tess::os {

std::string randomHex(size_t n) {
  std::string bytes = randomBytes(n);
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace tess::os
