/*
 * Turns an errno into strerror's wording passed through lowerFirst.
 */
#include "base/os_error.h"

#include <cstring>

#include "base/ascii_case.h"

namespace tess::base {

std::string errnoText(int err) { return lowerFirst(std::strerror(err)); }

}  // namespace tess::base
