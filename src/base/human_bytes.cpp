#include "base/human_bytes.h"

#include <fmt/format.h>

namespace tess::base {

std::string humanBytes(int64_t n) {
  constexpr int64_t unit = 1024;
  if (n < unit) return fmt::format("{} B", n);
  // The unit is chosen by whole-number division and the value printed rounded, so one
  // byte short of a MiB reads "1024.0 KiB" rather than jumping to the next unit.
  int64_t div = unit;
  int exp = 0;
  for (int64_t q = n / unit; q >= unit; q /= unit) {
    div *= unit;
    ++exp;
  }
  return fmt::format("{:.1f} {}iB", static_cast<double>(n) / static_cast<double>(div), "KMGTPE"[exp]);
}

}  // namespace tess::base
