#include "os/rune_case.h"

#include <windows.h>

namespace tess::os {

char32_t lowerRune(char32_t r) {
  // Not in every version of the system's tables.
  if (r == 0x130) return 'i';
  if (r == 0x212A) return 'k';
  // The system's tables cover the characters of one UTF-16 unit.
  if (r > 0xFFFF || (r >= 0xD800 && r <= 0xDFFF)) return r;
  wchar_t c = static_cast<wchar_t>(r);
  ::CharLowerBuffW(&c, 1);
  return c;
}

}  // namespace tess::os
