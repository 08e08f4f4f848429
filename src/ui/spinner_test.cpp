/*
 * Tests drive Spinner in its two modes: a plain stream, where only a start line, println lines and
 * one closing line appear, and a terminal, where each drawn frame begins with an erase sequence.
 * Terminal tests give the spinner a FakeClock and a SharedSink that the test thread reads. They
 * wait until the animation thread sleeps on the clock, advance the clock, then wait for one more
 * erase before reading the new frame through lastFrame.
 */
#include "ui/spinner.h"

#include <unistd.h>

#include <atomic>
#include <sstream>
#include <streambuf>

#include <gtest/gtest.h>

#include "ui/link.h"

#include "support/shared_sink.h"

namespace tess::ui {
namespace {

using namespace std::chrono_literals;

using tess::testing::SharedSink;

// kPlain has neither terminal nor colour, so the spinner takes the plain path; the two terminal
// displays differ only in colour.
const base::Display kPlain{};
const base::Display kTerminal{.terminal = true, .color = true};
const base::Display kTerminalNoColor{.terminal = true, .color = false};

// Frames are counted by how often this appears in the output, and lastFrame cuts at its last
// occurrence.
constexpr std::string_view kErase = "\r\x1b[K";

// The text of the most recent frame.
std::string lastFrame(const std::string& out) {
  // Empty when nothing has been drawn yet, as on a plain stream.
  auto p = out.rfind(kErase);
  return p == std::string::npos ? std::string() : out.substr(p + kErase.size());
}

TEST(Spinner, WithoutATerminalPrintsPlainLinesOnly) {
  std::ostringstream out;
  auto s = Spinner::start(out, kPlain, "Packing");
  s->label("Uploading");
  s->progress(3, 10);
  s->elapsed();
  s->println("a line");
  s->done("Uploaded");
  // Both later calls add nothing, because only the first closing call has an effect.
  s->fail("again");
  s->done("again");
  // Label, progress and elapsed leave no trace without a terminal; the println line falls between
  // the start line and the closing line.
  EXPECT_EQ(out.str(), "Packing\u2026\na line\n[T\u283FS] \u2713 Uploaded\n");
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);

  std::ostringstream quiet;
  // stop closes the spinner without any closing line.
  Spinner::start(quiet, kPlain, "Waiting")->stop();
  EXPECT_EQ(quiet.str(), "Waiting\u2026\n");

  // Colour alone, without a terminal, changes nothing.
  std::ostringstream colored;
  Spinner::start(colored, {.terminal = false, .color = true}, "Waiting")->done("Done");
  EXPECT_EQ(colored.str(), "Waiting\u2026\n[T\u283FS] \u2713 Done\n");

  // Where the locale cannot show the marks, words tell the endings apart.
  for (bool ok : {true, false}) {
    std::ostringstream ascii;
    // Only utf8 is set here, so terminal is false and this is the plain path; just the marks turn
    // into words.
    auto a = Spinner::start(ascii, {.utf8 = false}, "Building");
    if (ok)
      a->done("Built in 3s");
    else
      a->fail("Build failed after 3s");
    EXPECT_EQ(ascii.str(), ok ? "Building\u2026\n[T\u283FS] ok Built in 3s\n"
                              : "Building\u2026\n[T\u283FS] FAIL Build failed after 3s\n");
  }
}

TEST(Spinner, ShowsWhatItIsGivenEscapedButKeepsItsOwnLinksInColour) {
  // shown is osc52 with each control byte written out as visible text, which is how the spinner
  // prints the caller's label, lines and messages.
  const std::string osc52 = "\x1b]52;c;aGk=\x07", shown = "\\x1b]52;c;aGk=\\x07";
  std::ostringstream plain;
  auto p = Spinner::start(plain, kPlain, "Checking " + osc52);
  p->println("  web | " + osc52);
  // On a plain display linkTo gives the bare URL, as the LinkTo test shows, so the escaped bytes
  // appear inside that URL.
  p->done("Created " + linkTo(kPlain, "open", "https://x.test/" + osc52));
  EXPECT_EQ(plain.str(), "Checking " + shown + "\u2026\n  web | " + shown + "\n[T\u283FS] \u2713 Created https://x.test/" +
                             shown + "\n");

  SharedSink sink;
  std::ostream out(&sink);
  base::FakeClock clock;
  // create does not draw; start draws the first frame, and waitCount blocks until the animation
  // thread has written it.
  auto s = Spinner::create(out, "Creating", kTerminal, clock);
  s->start();
  ASSERT_TRUE(sink.waitCount(kErase, 1));
  std::string link = linkTo(kTerminal, "open", "https://x.test/app");
  // The caller's raw sequence is escaped, while the link built by linkTo for a terminal keeps its
  // escape sequences intact in the closing line.
  s->done("Created " + osc52 + " \u2014 " + link);
  EXPECT_TRUE(sink.text().ends_with("Created " + shown + " \u2014 " + link + "\n")) << sink.text();
}

TEST(Spinner, AnimatesFramesAndLevelsWithoutColourWhenColourIsOff) {
  SharedSink sink;
  std::ostream out(&sink);
  base::FakeClock clock;
  auto s = Spinner::create(out, "Building", kTerminalNoColor, clock);
  s->start();
  ASSERT_TRUE(sink.waitCount(kErase, 1));
  EXPECT_EQ(lastFrame(sink.text()), "[T\u2819S] Building");

  // Erases seen so far; each tick must add exactly one.
  size_t frames = 1;
  auto tick = [&] {
    while (clock.sleepers() == 0) ::usleep(100);
    clock.advance(100ms);
    ASSERT_TRUE(sink.waitCount(kErase, ++frames));
  };
  // One 100 ms step moves the spinner to its next glyph.
  tick();
  EXPECT_EQ(lastFrame(sink.text()), "[T\u2838S] Building");

  struct Case {
    int64_t done, total;
    std::string glyph;
  };
  // Progress replaces the spinning glyph with a level. Half gives a fuller glyph, while 0, a
  // negative done and 3 of 0 all show the empty one. Per the header 3 of 0 is ignored, so the
  // empty level from the case before stays. 99 of 100 gives the fullest glyph.
  for (const Case& c : {Case{5, 10, "\u28E6"}, Case{0, 10, "\u2840"}, Case{-4, 10, "\u2840"},
                        Case{3, 0, "\u2840"}, Case{99, 100, "\u28FF"}}) {
    s->progress(c.done, c.total);
    tick();
    EXPECT_EQ(lastFrame(sink.text()), "[T" + c.glyph + "S] Building") << c.done << "/" << c.total;
  }
  // Complete progress returns to the spinning frames.
  s->progress(10, 10);
  tick();
  EXPECT_EQ(lastFrame(sink.text()).find("[T\u28FF"), std::string::npos);

  s->println("above");
  s->done("Built");
  auto text = sink.text();
  // The status line is erased before the println line is written, so that line starts on a clean
  // row.
  EXPECT_NE(text.find(std::string(kErase) + "above\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with(std::string(kErase) + "[T\u283FS] \u2713 Built\n")) << text;
  // Nothing is drawn after the closing line, and closing again adds nothing.
  s->fail("late");
  EXPECT_EQ(sink.text(), text);
}

TEST(Spinner, StalledProgressBreathesAndTheClockCountsMinutes) {
  SharedSink sink;
  std::ostream out(&sink);
  base::FakeClock clock;
  auto s = Spinner::create(out, "Uploading", kTerminal, clock);
  s->elapsed();
  s->start();
  ASSERT_TRUE(sink.waitCount(kErase, 1));
  // The clock starts at 0:00 and sits two spaces after the label.
  EXPECT_TRUE(lastFrame(sink.text()).ends_with(" Uploading  0:00"));
  // Green first letter, plain brackets; red is kept for failures.
  EXPECT_TRUE(lastFrame(sink.text()).starts_with("[\x1b[32mT\x1b[0m\u2819S]"))
      << lastFrame(sink.text());

  size_t frames = 1;
  auto tick = [&](base::Duration d) {
    while (clock.sleepers() == 0) ::usleep(100);
    clock.advance(d);
    ASSERT_TRUE(sink.waitCount(kErase, ++frames));
  };
  s->progress(1, 4);
  tick(100ms);
  EXPECT_NE(lastFrame(sink.text()).find("\u28C4"), std::string::npos);

  // Three seconds later the level gives way to the resting mark with styled brackets.
  tick(3s);
  std::string stalled = lastFrame(sink.text());
  EXPECT_EQ(stalled.find("\u28C4"), std::string::npos);
  // The breathing cycle may be at any step when this frame is drawn, so any of three bracket
  // openings is accepted.
  bool styled = stalled.starts_with("\x1b[2m[\x1b[0m") || stalled.starts_with("\x1b[1m[\x1b[0m") ||
                stalled.starts_with("[\x1b[32m");
  EXPECT_TRUE(styled) << stalled;
  // Over eight frames (two breathing steps of four) both a styled and a plain bracket show.
  bool sawStyled = false, sawPlain = false;
  // Each tick draws one frame; the loop only records whether that frame opens with a plain bracket
  // or a styled one.
  for (int i = 0; i < 16; ++i) {
    tick(100ms);
    auto f = lastFrame(sink.text());
    (f.starts_with("[") ? sawPlain : sawStyled) = true;
  }
  EXPECT_TRUE(sawStyled && sawPlain);

  // A new progress call brings the level back at once.
  s->progress(3, 4);
  tick(100ms);
  EXPECT_NE(lastFrame(sink.text()).find("\u28F7"), std::string::npos);

  // 4.8 s have passed so far.
  tick(65s);
  EXPECT_TRUE(lastFrame(sink.text()).ends_with("  1:10")) << lastFrame(sink.text());
  tick(74min);
  EXPECT_TRUE(lastFrame(sink.text()).ends_with("  75:10")) << lastFrame(sink.text());

  s->fail("Failed");
  // On failure the brackets, the last letter and the cross take the failure style, while the first
  // letter keeps its own colour.
  EXPECT_TRUE(sink.text().ends_with("\x1b[31m[\x1b[0m\x1b[32mT\x1b[0m\u283F\x1b[31mS\x1b[0m\x1b[31m]"
                                    "\x1b[0m \x1b[31m\u2717\x1b[0m Failed\n"))
      << sink.text();
}

TEST(Spinner, StartAnimatesAtOnceOnATerminal) {
  SharedSink sink;
  std::ostream out(&sink);
  base::FakeClock clock;
  auto s = Spinner::start(out, kTerminal, "Waiting", clock);
  ASSERT_TRUE(sink.waitCount(kErase, 1));
  // The very first output is a coloured frame, with nothing written before it.
  EXPECT_TRUE(sink.text().starts_with("\r\x1b[K[\x1b[32mT")) << sink.text();
  s->done("Approved");
  EXPECT_TRUE(sink.text().ends_with("T\x1b[0m\u283FS] \x1b[32m\u2713\x1b[0m Approved\n")) << sink.text();
}

TEST(Spinner, EachFrameFitsTheTerminalWidthOfTheMoment) {
  SharedSink sink;
  std::ostream out(&sink);
  base::FakeClock clock;
  // Atomic because the animation thread reads it through the display callback while the test
  // thread changes it.
  std::atomic<int> columns = 20;
  base::Display display{.terminal = true, .color = false, .columns = [&] { return columns.load(); }};
  auto s = Spinner::create(out, "Waiting for healthchecks to pass", display, clock);
  s->start();
  ASSERT_TRUE(sink.waitCount(kErase, 1));
  // One cell is left free so that the cursor never waits at the margin to wrap.
  EXPECT_EQ(lastFrame(sink.text()), "[T⠙S] Waiting for …");
  // At 20 columns the frame used 19 cells: five for the capsule, one space, twelve cells of label
  // and the ellipsis. The width is read again for each frame, so the next frame shows the whole
  // label.
  columns = 120;  // the window was widened
  while (clock.sleepers() == 0) ::usleep(100);
  clock.advance(100ms);
  ASSERT_TRUE(sink.waitCount(kErase, 2));
  EXPECT_EQ(lastFrame(sink.text()), "[T⠸S] Waiting for healthchecks to pass");
  s->done("healthchecks passed");
}

// A hyperlink appears only with both terminal and colour; otherwise the URL, or the text when the
// URL is empty.
TEST(LinkTo, AHyperlinkOnlyWhereColourIsAllowed) {
  struct Case {
    base::Display display;
    std::string text, url, want;
  };
  const std::string hyperlink = "\x1b]8;;https://u\x1b\\\x1b[1m\x1b[36m\x1b[4mtext\x1b[0m\x1b]8;;\x1b\\";
  for (const Case& c : {Case{kPlain, "text", "https://u", "https://u"}, Case{kPlain, "text", "", "text"},
                        Case{kTerminalNoColor, "text", "https://u", "https://u"},
                        Case{kTerminal, "text", "https://u", hyperlink}, Case{kTerminal, "text", "", "text"}})
    EXPECT_EQ(linkTo(c.display, c.text, c.url), c.want) << c.display.terminal << c.display.color << c.url;
}

}  // namespace
}  // namespace tess::ui
