/*
 * ofBytes creates a spool and appends to it once. readAll fills a string of size() bytes by
 * calling readAt repeatedly, and each call returns at least one byte or fails.
 */
#include "os/spool.h"

namespace tess::os {

base::Result<Spool> Spool::ofBytes(std::string_view data) {
  Spool s = TESS_TRY(create());
  TESS_TRY_VOID(s.append(data));
  return s;
}

base::Result<std::string> Spool::readAll() const {
  std::string out(static_cast<size_t>(size()), '\0');
  for (size_t off = 0; off < out.size();) {
    size_t k = TESS_TRY(readAt(off, out.data() + off, out.size() - off));
    off += k;
  }
  return out;
}

}  // namespace tess::os
