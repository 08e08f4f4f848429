/*
 * Builds a slug one decoded character at a time, lower-casing each one, keeping ASCII letters and
 * digits and collapsing every other run into a single hyphen, then trims and cuts the result.
 */
#include "detect/slug.h"

#include "base/text_format.h"
#include "os/rune_case.h"

namespace tess::detect {

namespace {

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
    // A bad byte decodes to char32_t(-1), skips lower-casing and becomes a separator.
    char32_t lower = r == char32_t(-1) ? r : os::lowerRune(r);
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      out.push_back(char(lower));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  trimHyphens(out);
  if (out.size() >= 64) {
    out.resize(63);
    // The 63-character cut can end on a hyphen, so the ends are trimmed again.
    trimHyphens(out);
  }
  return out;
}

}  // namespace tess::detect
