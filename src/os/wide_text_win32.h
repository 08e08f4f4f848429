// Windows takes file names and messages as UTF-16; the rest of tess keeps UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tess::os {

std::wstring wideText(std::string_view utf8);
std::string utf8Text(std::wstring_view wide);

}  // namespace tess::os
