// Go's strings.TrimSpace for ASCII: leading and trailing white space removed.
#pragma once

#include <string_view>

namespace tess::base {

std::string_view trimSpace(std::string_view s);

}  // namespace tess::base
