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

// The length of one of our links starting at s[i], or 0.
size_t ownLinkAt(std::string_view s, size_t i) {
  std::lock_guard lock(ownLinksMu);
  for (const auto& link : ownLinks)
    if (s.substr(i).starts_with(link)) return link.size();
  return 0;
}

std::string escapeControls(std::string_view s, bool keepLinks) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n') {
      out += char(c);
      ++i;
      continue;
    }
    if (c == 0x1B && keepLinks) {
      if (size_t n = ownLinkAt(s, i)) {
        out.append(s.substr(i, n));
        i += n;
        continue;
      }
    }
    if (c < 0x80) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    auto [r, len] = base::decodeRune(s, i);
    if (r == char32_t(-1)) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if (isC1(r))
      out += fmt::format("\\u{:04x}", unsigned(r));
    else
      out.append(s.substr(i, size_t(len)));
    i += size_t(len);
  }
  return out;
}

}  // namespace

std::string safeText(std::string_view s) { return escapeControls(s, false); }

std::string safeTextKeepingLinks(std::string_view s) { return escapeControls(s, true); }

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
