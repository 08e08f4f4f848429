/*
 * Validates a compose duration by reading number-and-unit pairs from left to right until the text
 * ends. A pair without a digit, or without a listed unit, rejects the whole text.
 */
#include "compose/duration.h"

#include <array>

namespace tess::compose {

bool isComposeDuration(std::string_view s) {
  if (s == "0") return true;
  if (s.empty()) return false;
  // Longest first, so "ms" is not read as "m" followed by "s".
  static constexpr std::array<std::string_view, 8> units = {"\xC2\xB5s", "\xCE\xBCs", "ns", "us", "ms", "h", "m", "s"};
  size_t i = 0;
  while (i < s.size()) {
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // A lone point, as in ".s", counts no digit, so it is refused here.
    if (digits == 0) return false;
    bool unit = false;
    for (std::string_view u : units)
      if (s.substr(i).starts_with(u)) {
        i += u.size();
        unit = true;
        break;
      }
    if (!unit) return false;
  }
  return true;
}

}  // namespace tess::compose
