#include "ui/line_fit.h"

#include <gtest/gtest.h>

namespace tess::ui {
namespace {

TEST(FitLine, CutsVisibleCellsAndClosesWhatWasOpen) {
  const std::string link = "\x1b]8;;https://u\x1b\\\x1b[1mabcdef\x1b[0m\x1b]8;;\x1b\\";
  struct Case {
    std::string text;
    int columns;
    std::string want;
  } cases[] = {
      {"short", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"one too long", 11, "one too lo\u2026"},
      {"unknown width", 0, "unknown width"},
      // Colour takes no cells, and a cut inside it resets the style.
      {"\x1b[32mgreen\x1b[0m text", 5, "\x1b[32mgree\u2026\x1b[0m"},
      // A cut inside a link ends the link too.
      {"see " + link, 7, "see \x1b]8;;https://u\x1b\\\x1b[1mab\u2026\x1b[0m\x1b]8;;\x1b\\"},
      // Wide characters take two cells and are never split.
      {"\u65e5\u672c\u8a9e\u306e\u540d\u524d", 6, "\u65e5\u672c\u2026"},
      {"caf\u00e9 \u2014 \u2819", 6, "caf\u00e9 \u2026"},
  };
  for (const auto& c : cases) {
    std::string got = fitLine(c.text, c.columns);
    EXPECT_EQ(got, c.want) << c.text << " @" << c.columns;
    if (c.columns > 0) {
      EXPECT_LE(cellWidth(got), c.columns) << c.text;
    }
  }
}

}  // namespace
}  // namespace tess::ui
