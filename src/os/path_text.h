// Paths are UTF-8 text throughout tess. std::filesystem takes a narrow string in the
// C library's code page on Windows (while it hands paths back as UTF-8), so a path
// made from text goes through here; on Linux this is the plain conversion.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tess::os {

inline std::filesystem::path pathOf(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace tess::os
