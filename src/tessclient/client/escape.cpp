/*
 * Percent-encodes names for URL path segments and query values, and appends query parameters.
 * pathEscape and queryEscape share one routine that differs in which sub-delimiters survive and
 * how a space is written.
 */
#include "tessclient/client/escape.h"

#include <cctype>

namespace tess::client {

namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

std::string escape(std::string_view s, bool segment) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Iterating as unsigned char keeps bytes above 127 non-negative for isalnum and for the hex
  // lookup. For example, byte 0xC3 becomes %C3.
  for (unsigned char c : s) {
    // A path segment may keep the sub-delimiters that do not split or end it.
    bool keep = unreserved(c) || (segment && (c == ':' || c == '@' || c == '&' || c == '=' || c == '+' || c == '$'));
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else if (!segment && c == ' ') {
      out.push_back('+');
    } else {
      // Every other byte becomes "%" and two uppercase hex digits. So "/" gives %2F, and a space
      // in a segment gives %20.
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string pathEscape(std::string_view segment) { return escape(segment, true); }
std::string queryEscape(std::string_view value) { return escape(value, false); }

std::string withQuery(std::string_view url, std::string_view keyValue) {
  std::string out(url);
  // "/a" with "org=x" gives "/a?org=x", and "/a?b=1" gives "/a?b=1&org=x". keyValue is appended
  // unescaped.
  out += url.find('?') == std::string_view::npos ? '?' : '&';
  out += keyValue;
  return out;
}

}  // namespace tess::client
