// Go's strings.TrimSpace for ASCII: leading and trailing white space removed.
#pragma once

#include <string_view>

namespace tess::base {

std::string_view trimSpace(std::string_view s);

// The white space trimSpace removes: space, \t, \n, \v, \f, \r.
inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace tess::base
