/*
 * Changes and compares the case of ASCII letters only, byte by byte, using range checks, so every
 * byte of 0x80 and above passes through unchanged. lowerFirst lowers the first letter of a
 * message, but only when its first word is a plain capitalised word.
 */
#include "base/ascii_case.h"

namespace tess::base {

namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (isUpper(c)) c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (isLower(c)) c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  // Only A-Z is folded, so "[" and "{", which differ by 0x20, stay unequal.
  auto fold = [](char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

std::string lowerFirst(std::string s) {
  // Needs a capital followed by a lower-case letter: "SSL" and "X" are returned as they are.
  if (s.size() < 2 || !isUpper(s[0]) || !isLower(s[1])) return s;
  // A name with capitals inside ("OpenSSL") keeps its spelling.
  for (size_t i = 1; i < s.size() && s[i] != ' ' && s[i] != ':'; ++i)
    if (isUpper(s[i])) return s;
  s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace tess::base
