/*
 * Fills the buffer from getrandom, which may return fewer bytes than asked, so the call repeats
 * until n bytes are in; an n of zero returns an empty string.
 */
#include "os/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace tess::os {

std::string randomBytes(size_t n) {
  std::string bytes(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::getrandom(bytes.data() + got, n - got, 0);
    // An interrupted call is simply retried.
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) throw std::runtime_error("no secure random source");
    got += static_cast<size_t>(k);
  }
  return bytes;
}

}  // namespace tess::os
