#include "base/valid_utf8.h"

#include "base/text_format.h"

namespace tess::base {

std::string validUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // ASCII runs are the common case; copy them without decoding.
    size_t start = i;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    out.append(s.substr(start, i - start));
    if (i == s.size()) break;
    auto [r, len] = decodeRune(s, i);
    if (r == char32_t(-1))
      out += "\uFFFD";
    else
      out.append(s.substr(i, size_t(len)));
    i += size_t(len);
  }
  return out;
}

}  // namespace tess::base
