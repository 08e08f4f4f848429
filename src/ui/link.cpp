#include "ui/link.h"

namespace tess::ui {

std::string linkTo(base::Display display, std::string_view text, std::string_view url) {
  if (url.empty()) return std::string(text);
  if (!display.color) return std::string(url);
  std::string s;
  s += "\x1b]8;;";
  s += url;
  s += "\x1b\\";
  s += "\x1b[1m\x1b[36m\x1b[4m";
  s += text;
  s += "\x1b[0m";
  s += "\x1b]8;;\x1b\\";
  return s;
}

}  // namespace tess::ui
