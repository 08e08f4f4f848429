#include "os/rune_case.h"

#include <locale.h>
#include <wctype.h>

namespace tess::os {

char32_t lowerRune(char32_t r) {
  // The C library's Unicode tables, of the C.UTF-8 locale.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (utf8) return char32_t(::towlower_l(wint_t(r), utf8));
  if (r >= 'A' && r <= 'Z') return r - 'A' + 'a';
  if (r == 0x130) return 'i';
  if (r == 0x212A) return 'k';
  return r;
}

}  // namespace tess::os
