/*
 * Finds the first and last bytes that are not white space and returns the view between them, or an
 * empty view when there is none.
 */
#include "base/trim_space.h"

namespace tess::base {

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(space);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(space) - b + 1);
}

}  // namespace tess::base
