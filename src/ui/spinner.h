// One live status line: an animated glyph in the program's capsule, a label, an
// optional progress level and elapsed clock, and a closing line that says how the
// step ended. Lines printed through println land above it without tearing it.
// Without a terminal it degrades to one plain line at the start and one at the end,
// and never writes an escape sequence. Whether the stream is a terminal, and whether
// it may show colour, is the caller's to say: the spinner never asks the terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/iostreams.h"

namespace tess::ui {

class Spinner {
public:
  // A spinner that is not started yet. It animates exactly when display.terminal,
  // and colours only when it animates and display.color.
  static std::unique_ptr<Spinner> create(std::ostream& out, std::string label, base::Display display,
                                         base::Clock& clock = base::systemClock());
  // The same, started.
  static std::unique_ptr<Spinner> start(std::ostream& out, base::Display display, std::string label,
                                        base::Clock& clock = base::systemClock());

  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;
  // Closes silently if no one did, so the animation never outlives its owner.
  ~Spinner();

  // Draws the first frame (or prints the plain line) and starts the animation.
  void start();

  void label(std::string label);
  // done of total; ignored when total <= 0. May be called from any thread.
  void progress(int64_t done, int64_t total);
  Spinner& elapsed();
  void println(std::string_view line);
  // A line for another stream (a warning on standard error while the status line is
  // on standard output): the status line is cleared first and redrawn after.
  void println(std::ostream& to, std::string_view line);
  // A line the caller has already made safe, which may carry tess's own styles.
  void printlnSafe(std::string_view line);

  // Only the first of these three has an effect.
  void done(std::string_view message);
  void fail(std::string_view message);
  void stop();

private:
  Spinner(std::ostream& out, std::string label, base::Display display, base::Clock& clock);
  void run();
  void drawFrame(uint64_t i);
  enum class Ending { done, failed };
  void close(std::string_view message, Ending ending);
  std::string mark(Ending ending) const;
  void write(std::string_view s);
  std::string shown(std::string_view text) const;

  std::ostream& out_;
  const base::Duration interval_;
  const bool animate_;
  const bool color_;
  const bool utf8_;
  const std::function<int()> columns_;
  const char32_t mark_;
  base::Clock& clock_;
  base::Context stop_;
  std::thread task_;
  std::once_flag once_;

  std::mutex mu_;
  std::string label_;
  double fraction_ = -1;
  base::TimePoint updated_{};
  base::TimePoint started_{};
  bool elapsed_ = false;
  bool running_ = false;  // the status line has been drawn
};

// The capsule around one glyph: "[T⠙S]", coloured when asked, brackets styled with
// bracketStyle (an escape sequence, or empty for plain brackets).
std::string capsule(char32_t glyph, bool color, std::string_view bracketStyle = {});

}  // namespace tess::ui
