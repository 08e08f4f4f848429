#include "os/rune_case.h"

#include <windows.h>

namespace tess::os {

char32_t lowerRune(char32_t r) {
  // The system's tables cover the characters of one UTF-16 unit.
  if (r > 0xFFFF || (r >= 0xD800 && r <= 0xDFFF)) return r;
  wchar_t c = static_cast<wchar_t>(r);
  ::CharLowerBuffW(&c, 1);
  return c;
}

}  // namespace tess::os
