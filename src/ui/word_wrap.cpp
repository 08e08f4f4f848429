/*
 * Greedy fill: words are taken in order, runs of spaces and line breaks count as single gaps, and
 * a line is closed when the next word and its separating space would pass columns.
 */
#include "ui/word_wrap.h"

#include "ui/line_fit.h"

namespace tess::ui {

std::vector<std::string> wrapWords(std::string_view text, int columns) {
  std::vector<std::string> lines;
  std::string line;
  int used = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\n') {
      ++i;
      continue;
    }
    size_t end = text.find_first_of(" \n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(i, end - i);
    i = end;
    int w = cellWidth(word);
    // With columns 10 and "aaaa bbbb cc", used is 9 after bbbb and 9+1+2 > 10, so cc starts a new
    // line. The line.empty check keeps an overlong word on its own line and never pushes an empty
    // one.
    if (!line.empty() && columns > 0 && used + 1 + w > columns) {
      lines.push_back(std::move(line));
      line.clear();
      used = 0;
    }
    if (!line.empty()) {
      line += ' ';
      ++used;
    }
    line += word;
    used += w;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace tess::ui
