/*
 * Implements the discarding writer and Counter. Counter forwards bytes to its target and adds them
 * to n. With a callback, it writes in 64 KiB pieces and reports after each piece. It lets the
 * target absorb a skip only when nothing is being reported.
 */
#include "upload/counter.h"

#include <algorithm>

namespace tess::upload {

namespace {

class Discard : public Writer {
public:
  base::Result<void> write(std::string_view) override { return {}; }
  bool skip(uint64_t) override { return true; }
};

}  // namespace

Writer& discard() {
  // One static instance serves every caller; it keeps no state.
  static Discard d;
  return d;
}

base::Result<void> Counter::write(std::string_view data) {
  while (!data.empty()) {
    // Without a callback, the whole buffer goes through in one write.
    size_t k = report ? std::min(data.size(), kChunk) : data.size();
    TESS_TRY_VOID(w->write(data.substr(0, k)));
    n += static_cast<int64_t>(k);
    if (report) report(n, total);
    data.remove_prefix(k);
  }
  return {};
}

// Progress is reported as bytes go, so a reporting counter needs them.
bool Counter::skip(uint64_t k) {
  if (report || !w->skip(k)) return false;
  n += static_cast<int64_t>(k);
  return true;
}

}  // namespace tess::upload
