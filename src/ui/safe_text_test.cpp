#include "ui/safe_text.h"

#include <gtest/gtest.h>

#include "ui/link.h"

namespace tess::ui {
namespace {

TEST(SafeText, ControlsAreShownEscapedAndTextIsKept) {
  struct Case {
    std::string in, want;
  };
  std::vector<Case> cases = {
      {"plain text, 100%", "plain text, 100%"},
      {"tab\tand\nnewline stay", "tab\tand\nnewline stay"},
      {"caf\u00e9 \u2713 \U0001F680", "caf\u00e9 \u2713 \U0001F680"},
      // OSC 52 writes the clipboard, with either terminator.
      {"a\x1b]52;c;aGk=\x07z", "a\\x1b]52;c;aGk=\\x07z"},
      {"\x1b]52;c;aGk=\x1b\\", "\\x1b]52;c;aGk=\\x1b\\"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"cr\rover", "cr\\x0dover"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      // C1 controls: the CSI code point as UTF-8, and as a bare byte.
      {"\u009b2J", "\\u009b2J"},
      {"\u0085next", "\\u0085next"},
      {"\x9b" "2J", "\\x9b2J"},
      {"bad \xff\xfe bytes", "bad \\xff\\xfe bytes"},
      {"\u00a0 is printable", "\u00a0 is printable"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(safeText(c.in), c.want) << c.in;
    EXPECT_EQ(safeText(safeText(c.in)), c.want) << "escaping twice changes nothing: " << c.in;
  }
}

// A service's log on a terminal: its colours are its own; anything the terminal
// would act on otherwise (clipboard, title, screen, device strings) is shown.
TEST(SafeText, LogLinesKeepColourAndNothingElse) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\x1b[31mred\x1b[0m \x1b[1;38;5;208mbold\x1b[m \x1b[38:2::1:2:3mrgb\x1b[0m",
       "\x1b[31mred\x1b[0m \x1b[1;38;5;208mbold\x1b[m \x1b[38:2::1:2:3mrgb\x1b[0m"},
      {"GET /\x1b]52;c;aGk=\x07 200", "GET /\\x1b]52;c;aGk=\\x07 200"},
      {"\x1b]52;c;aGk=\x1b\\", "\\x1b]52;c;aGk=\\x1b\\"},
      {"\x1bP+q544e\x1b\\", "\\x1bP+q544e\\x1b\\"},   // DCS
      {"\x1b_apc\x1b\\\x1b^pm\x1b\\\x1bXsos\x1b\\", "\\x1b_apc\\x1b\\\\x1b^pm\\x1b\\\\x1bXsos\\x1b\\"},
      {"\x1b[2J\x1b[H\x1b[?1049h", "\\x1b[2J\\x1b[H\\x1b[?1049h"},  // not colour: screen and cursor
      {"\x1b[31", "\\x1b[31"},                                          // cut short
      {"\u009b31m \u009d52;c;aGk=\u009c", "\\u009b31m \\u009d52;c;aGk=\\u009c"},  // C1 forms
      {"tab\tcaf\u00e9 \a", "tab\tcaf\u00e9 \\x07"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeTextKeepingColour(c.in), c.want) << c.in;
}

TEST(SafeText, OnlyLinksThisProcessMadeSurvive) {
  base::Display color{true, true};
  std::string own = linkTo(color, "open", "https://tessary.test/r/1");
  ASSERT_NE(own.find('\x1b'), std::string::npos);
  std::string msg = "failed: \x1b]52;c;aGk=\x07 see " + own + "\n";
  EXPECT_EQ(safeTextKeepingLinks(msg), "failed: \\x1b]52;c;aGk=\\x07 see " + own + "\n");
  EXPECT_EQ(safeText(msg).find('\x1b'), std::string::npos);

  // The same shape with another address is the platform's, not ours.
  std::string forged = own;
  forged.replace(forged.find("tessary.test"), 12, "evil.example");
  EXPECT_EQ(safeTextKeepingLinks(forged).find('\x1b'), std::string::npos) << safeTextKeepingLinks(forged);
}

TEST(SafeText, LinksEscapeWhatTheyAreGiven) {
  std::string url = "https://x.test/\x1b]52;c;aGk=\x07";
  EXPECT_EQ(linkTo({false, false}, "t", url), "https://x.test/\\x1b]52;c;aGk=\\x07");
  std::string colored = linkTo({true, true}, "o\x1bpen", url);
  EXPECT_EQ(colored,
            "\x1b]8;;https://x.test/\\x1b]52;c;aGk=\\x07\x1b\\\x1b[1m\x1b[36m\x1b[4mo\\x1bpen\x1b[0m\x1b]8;;\x1b\\");
}

TEST(SafeText, JSONKeepsItsMeaningWithoutRawControls) {
  // As the JSON writer leaves them: C0 already escaped, DEL and C1 raw.
  std::string dumped = "{\"label\":\"a\u009b2J\x7f\\u001b]52;\u00e9\"}";
  EXPECT_EQ(safeJSON(dumped), R"({"label":"a\u009b2J\u007f\u001b]52;)" "\u00e9\"}");
}

}  // namespace
}  // namespace tess::ui
