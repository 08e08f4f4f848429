/*
 * Escapes control characters in text bound for a terminal, in three modes that differ only in
 * which escape sequences survive: none, links recorded by rememberOwnLink, or SGR colour. The
 * recorded links are shared between threads under a mutex. A link passes only where the text at an
 * ESC starts with a whole recorded sequence. safeJSON works byte by byte on JSON that has already
 * been dumped.
 */
#include "ui/safe_text.h"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/text_format.h"

namespace tess::ui {

namespace {

std::mutex ownLinksMu;
std::set<std::string, std::less<>> ownLinks;

bool isC1(char32_t r) { return r >= 0x80 && r <= 0x9F; }

// The length of a colour or style sequence (SGR: ESC [ digits and separators m)
// starting at s[i], or 0.
size_t sgrAt(std::string_view s, size_t i) {
  // Parameters may hold only digits, ';' and ':'. Any other byte, or the end of the text, means
  // the sequence is not SGR, so ESC [ 2 J is escaped.
  if (i + 1 >= s.size() || s[i + 1] != '[') return 0;
  for (size_t j = i + 2; j < s.size(); ++j) {
    char c = s[j];
    if (c == 'm') return j - i + 1;
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return 0;
  }
  return 0;
}

// The length of one of our links starting at s[i], or 0.
size_t ownLinkAt(std::string_view s, size_t i) {
  std::lock_guard lock(ownLinksMu);
  // Each lookup scans every recorded link, so its cost grows with the number of links this process
  // has made.
  for (const auto& link : ownLinks)
    if (s.substr(i).starts_with(link)) return link.size();
  return 0;
}

enum class Keep { nothing, ownLinks, colour };

std::string escapeControls(std::string_view s, Keep keep) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n') {
      out += char(c);
      ++i;
      continue;
    }
    if (c == 0x1B && keep != Keep::nothing) {
      if (size_t n = keep == Keep::ownLinks ? ownLinkAt(s, i) : sgrAt(s, i)) {
        out.append(s.substr(i, n));
        i += n;
        continue;
      }
    }
    // A lone ESC, any other C0 control, or DEL is written as \x followed by two hex digits.
    if (c < 0x80) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    auto [r, len] = base::decodeRune(s, i);
    // A byte that does not start valid UTF-8 is escaped on its own and decoding resumes at the
    // next byte, so "\xff\xfe" gives two escapes.
    if (r == char32_t(-1)) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    // All escape output is printable ASCII, so running the text through a second time changes
    // nothing.
    if (isC1(r))
      out += fmt::format("\\u{:04x}", unsigned(r));
    else
      out.append(s.substr(i, size_t(len)));
    i += size_t(len);
  }
  return out;
}

}  // namespace

std::string safeText(std::string_view s) { return escapeControls(s, Keep::nothing); }

std::string safeTextKeepingLinks(std::string_view s) { return escapeControls(s, Keep::ownLinks); }

std::string safeTextKeepingColour(std::string_view s) { return escapeControls(s, Keep::colour); }

void rememberOwnLink(const std::string& sequence) {
  std::lock_guard lock(ownLinksMu);
  ownLinks.insert(sequence);
}

std::string safeJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    auto c = static_cast<unsigned char>(json[i]);
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && i + 1 < json.size() && isC1(static_cast<unsigned char>(json[i + 1]))) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(json[i + 1]));
      ++i;
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace tess::ui
