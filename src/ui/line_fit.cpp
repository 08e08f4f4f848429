/*
 * Measures how many terminal cells a string takes and cuts it to a width. Both functions skip CSI
 * and OSC sequences through escapeLength at no width, then decode one UTF-8 rune at a time and add
 * up runeWidth. fitLine copies sequences through as it goes and tracks whether a style or link is
 * still open, so it can close them after the ellipsis.
 */
#include "ui/line_fit.h"

#include "base/text_format.h"

namespace tess::ui {

namespace {

int runeWidth(char32_t r) {
  // The value decodeRune gives for a byte it cannot decode still counts as one cell.
  if (r == char32_t(-1)) return 1;
  // Combining diacritics, zero-width and direction marks, and variation selectors take no cell.
  if ((r >= 0x0300 && r <= 0x036F) || (r >= 0x200B && r <= 0x200F) || (r >= 0xFE00 && r <= 0xFE0F)) return 0;
  bool wide = (r >= 0x1100 && r <= 0x115F) || (r >= 0x2E80 && r <= 0xA4CF && r != 0x303F) ||
              (r >= 0xAC00 && r <= 0xD7A3) || (r >= 0xF900 && r <= 0xFAFF) || (r >= 0xFE30 && r <= 0xFE4F) ||
              (r >= 0xFF00 && r <= 0xFF60) || (r >= 0xFFE0 && r <= 0xFFE6) || (r >= 0x1F300 && r <= 0x1F64F) ||
              (r >= 0x1F900 && r <= 0x1F9FF) || (r >= 0x20000 && r <= 0x3FFFD);
  return wide ? 2 : 1;
}

// Length of the escape sequence at s[i] (CSI ... final byte, or OSC ... ST/BEL), 0 if none.
size_t escapeLength(std::string_view s, size_t i) {
  if (s[i] != '\x1b' || i + 1 >= s.size()) return 0;
  if (s[i + 1] == '[') {
    size_t j = i + 2;
    while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
    // A CSI with no final byte runs to the end of the text, so a cut-short sequence is still
    // skipped rather than counted.
    return j < s.size() ? j + 1 - i : s.size() - i;
  }
  if (s[i + 1] == ']') {
    for (size_t j = i + 2; j < s.size(); ++j) {
      if (s[j] == '\a') return j + 1 - i;
      if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return j + 2 - i;
    }
    return s.size() - i;
  }
  return 0;
}

}  // namespace

int cellWidth(std::string_view text) {
  int w = 0;
  for (size_t i = 0; i < text.size();) {
    if (size_t n = escapeLength(text, i)) {
      i += n;
      continue;
    }
    auto [r, len] = base::decodeRune(text, i);
    w += runeWidth(r);
    i += size_t(len);
  }
  return w;
}

std::string fitLine(std::string_view text, int columns) {
  // For example, "one too long" is 12 cells at 11 columns, so room is 10 and the result is "one
  // too lo" followed by the ellipsis.
  if (columns <= 0 || cellWidth(text) <= columns) return std::string(text);
  const int room = columns - 1;  // the ellipsis takes the last cell
  std::string out;
  bool styled = false, linked = false;
  int w = 0;
  for (size_t i = 0; i < text.size();) {
    if (size_t n = escapeLength(text, i)) {
      std::string_view seq = text.substr(i, n);
      // Any CSI other than a plain reset marks a style as open, so a style that is still set at
      // the cut gets a reset appended.
      if (seq[1] == '[') styled = seq != "\x1b[0m" && seq != "\x1b[m";
      // An OSC 8 with an empty target (ESC ] 8 ; ; then ESC or BEL) closes a link; any other OSC 8
      // opens one.
      if (seq.starts_with("\x1b]8;")) linked = !seq.starts_with("\x1b]8;;\x1b") && !seq.starts_with("\x1b]8;;\a");
      out += seq;
      i += n;
      continue;
    }
    auto [r, len] = base::decodeRune(text, i);
    int rw = runeWidth(r);
    // A wide character that would overrun room stops the copy whole, so it is never split;
    // sequences after the cut are dropped.
    if (w + rw > room) break;
    w += rw;
    out += text.substr(i, size_t(len));
    i += size_t(len);
  }
  out += "\u2026";
  if (styled) out += "\x1b[0m";
  if (linked) out += "\x1b]8;;\x1b\\";
  return out;
}

}  // namespace tess::ui
