#include "detect/slug.h"

#include <locale.h>
#include <wctype.h>

#include "base/text_format.h"

namespace tess::detect {

namespace {

// Lower-cases one character with the C library's Unicode tables (the C.UTF-8 locale).
// Where that locale is missing, only the characters whose lower case is an ASCII
// letter matter to a slug: A-Z, U+0130 (İ) and U+212A (the Kelvin sign).
char32_t lowerRune(char32_t r) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (utf8) return char32_t(::towlower_l(wint_t(r), utf8));
  if (r >= 'A' && r <= 'Z') return r - 'A' + 'a';
  if (r == 0x130) return 'i';
  if (r == 0x212A) return 'k';
  return r;
}

void trimHyphens(std::string& s) {
  size_t b = s.find_first_not_of('-');
  if (b == std::string::npos) {
    s.clear();
    return;
  }
  s.erase(s.find_last_not_of('-') + 1);
  s.erase(0, b);
}

}  // namespace

std::string slugify(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    auto [r, n] = base::decodeRune(text, i);
    i += size_t(n);
    char32_t lower = r == char32_t(-1) ? r : lowerRune(r);
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      out.push_back(char(lower));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  trimHyphens(out);
  if (out.size() >= 64) {
    out.resize(63);
    trimHyphens(out);
  }
  return out;
}

}  // namespace tess::detect
