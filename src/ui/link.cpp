/*
 * Builds an OSC 8 hyperlink around bold, cyan, underlined text with the URL and text both escaped,
 * and records it so safeTextKeepingLinks keeps it.
 */
#include "ui/link.h"

#include "ui/safe_text.h"

namespace tess::ui {

std::string linkTo(base::Display display, std::string_view text, std::string_view url) {
  if (url.empty()) return safeText(text);
  if (!display.color) return safeText(url);
  std::string s;
  s += "\x1b]8;;";
  s += safeText(url);
  s += "\x1b\\";
  s += "\x1b[1m\x1b[36m\x1b[4m";
  s += safeText(text);
  s += "\x1b[0m";
  s += "\x1b]8;;\x1b\\";
  rememberOwnLink(s);
  return s;
}

}  // namespace tess::ui
