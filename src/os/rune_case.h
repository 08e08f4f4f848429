// Lower case of one Unicode character, from the system's tables.
#pragma once

namespace tess::os {

// Where the system has no tables, only the characters whose lower case is an ASCII
// letter are lowered: A-Z, U+0130 (İ) and U+212A (the Kelvin sign).
char32_t lowerRune(char32_t r);

}  // namespace tess::os
