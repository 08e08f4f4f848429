/*
 * Implements the shared text helpers on a small UTF-8 decoder: decodeRune reads one rune or flags
 * a bad byte, appendRune encodes one back, and quote and runeCount build on the two. Durations are
 * nanosecond counts printed in the largest units that fit, with fractions cut of trailing zeros;
 * rounding and truncation work on the raw counts.
 */
#include "base/text_format.h"

#include <fmt/format.h>

#include <cstdlib>

namespace tess::base {

std::pair<char32_t, int> decodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  int len;
  char32_t r, min;
  // The lead byte fixes the length and its payload bits; min is the smallest rune that length may
  // encode, so overlong forms fail.
  if ((c & 0xE0) == 0xC0) { len = 2; r = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; r = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; r = c & 0x07; min = 0x10000; }
  else return {char32_t(-1), 1};
  // A sequence cut off by the end of s fails at its lead byte alone, so each byte after it is
  // decoded again on its own.
  if (i + len > s.size()) return {char32_t(-1), 1};
  for (int k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {char32_t(-1), 1};
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  // Surrogates and values beyond U+10FFFF are refused like overlong forms.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {char32_t(-1), 1};
  return {r, len};
}

// The byte count follows r's range alone; r itself is not checked.
void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += decodeRune(s, i).second;
  return n;
}

namespace {

// Graphic runes as Go's unicode.IsPrint sees them, close enough for messages: the
// ASCII space counts, other spaces, controls, format characters, private use and
// non-characters do not.
bool isPrint(char32_t r) {
  // Among ASCII, controls and DEL are not printable but the space is.
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r < 0xA1) return false;  // C1 controls and no-break space
  if (r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F)) return false;
  if ((r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  // A low 16 bits of FFFE or FFFF catches those non-characters in every plane.
  if ((r & 0xFFFE) == 0xFFFE || (r >= 0xFFF9 && r <= 0xFFFB)) return false;
  // Everything from U+F0000 up, the last two planes, is refused.
  if (r >= 0xF0000) return false;
  return true;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto [r, len] = decodeRune(s, i);
    // An invalid byte is escaped alone as \x with its value, and decoding resumes at the very next
    // byte.
    if (r == char32_t(-1)) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    i += len;
    // The named escapes come before the generic ones: a tab becomes \t, not \x09.
    switch (r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (isPrint(r)) {
      appendRune(out, r);
    } else if (r < 0x80) {
      out += fmt::format("\\x{:02x}", unsigned(r));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", unsigned(r));
    } else {
      out += fmt::format("\\U{:08x}", unsigned(r));
    }
  }
  out += '"';
  return out;
}

std::string asSentence(std::string_view s) {
  std::string out(s);
  // Empty text stays empty, so no lone full stop is produced.
  if (!out.empty() && out.back() != '.' && out.back() != '!' && out.back() != '?') out += '.';
  return out;
}

std::string plainList(const std::vector<std::string>& items) {
  return fmt::format("[{}]", fmt::join(items, " "));
}

namespace {

// Writes v/10^prec with trailing zeros of the fraction removed.
std::string fraction(uint64_t v, int prec) {
  // unit is 10^prec; prec 0 gives 1 and so never a fraction.
  uint64_t unit = 1;
  for (int k = 0; k < prec; ++k) unit *= 10;
  std::string s = std::to_string(v / unit);
  uint64_t frac = v % unit;
  if (frac != 0) {
    // The fraction is zero-padded to prec digits before trailing zeros go: v=1500, prec=3 gives
    // "1" and "500", then "1.5".
    std::string f = fmt::format("{:0{}}", frac, prec);
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s;
}

}  // namespace

std::string formatDuration(Duration d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // Negating as -(n+1)+1 in unsigned arithmetic keeps the most negative count from overflowing.
  uint64_t u = neg ? uint64_t(-(n + 1)) + 1 : uint64_t(n);
  std::string out;
  if (u < 1'000'000'000ULL) {
    // Example: 1500 ns prints as 1.5µs and 400000000 ns as 400ms.
    if (u < 1'000) out = fraction(u, 0) + "ns";
    else if (u < 1'000'000) out = fraction(u, 3) + "µs";
    else out = fraction(u, 6) + "ms";
  } else {
    uint64_t secs = u / 1'000'000'000ULL;
    uint64_t nanos = u % 1'000'000'000ULL;
    // The seconds within the minute keep their nanoseconds as a fraction: 62.5 s gives 2500000000
    // at precision 9, "2.5s", and mins 1 makes "1m2.5s".
    std::string sec = fraction((secs % 60) * 1'000'000'000ULL + nanos, 9) + "s";
    uint64_t mins = secs / 60;
    if (mins == 0) {
      out = sec;
    } else if (mins < 60) {
      out = fmt::format("{}m{}", mins, sec);
    } else {
      // Once hours show, minutes print even when zero: 3600 s is "1h0m0s".
      out = fmt::format("{}h{}m{}", mins / 60, mins % 60, sec);
    }
  }
  return neg ? "-" + out : out;
}

Duration roundDuration(Duration d, Duration m) {
  if (m <= Duration::zero()) return d;
  int64_t n = d.count(), q = m.count();
  // C++ % truncates towards zero, so r takes n's sign; for negative n it is flipped to a
  // magnitude.
  int64_t r = n % q;
  if (n < 0) {
    r = -r;
    // With q=10: n=-14 gives r=4, under half, so -10; n=-15 gives r=5, a half, rounded away to
    // -20.
    if (r + r < q) return Duration(n + r);
    return Duration(n - q + r);
  }
  // With q=10: 14 goes down to 10 and 15 goes up to 20.
  if (r + r < q) return Duration(n - r);
  return Duration(n + q - r);
}

Duration truncateDuration(Duration d, Duration m) {
  if (m <= Duration::zero()) return d;
  // The remainder keeps d's sign, so subtracting it moves towards zero in both directions: -15 by
  // 10 gives -10.
  return Duration(d.count() - d.count() % m.count());
}

}  // namespace tess::base
