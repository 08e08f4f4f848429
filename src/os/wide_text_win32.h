// Windows speaks UTF-16; the rest of tess speaks UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tess::os {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace tess::os
