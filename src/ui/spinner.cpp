#include "ui/spinner.h"

#include <cmath>
#include <random>

#include <fmt/format.h>

#include "base/text_format.h"
#include "ui/line_fit.h"
#include "ui/safe_text.h"

namespace tess::ui {

namespace {

using namespace std::chrono_literals;

constexpr char32_t kFrames[] = {0x2819, 0x2838, 0x2834, 0x2826, 0x2807, 0x280B};
constexpr char32_t kLevels[] = {0x2840, 0x28C0, 0x28C4, 0x28E4, 0x28E6, 0x28F6, 0x28F7, 0x28FF};
constexpr char32_t kMarks[] = {0x00B7, 0x2812, 0x2022};
constexpr std::string_view kBreathing[] = {"\x1b[2m", "", "\x1b[1m", ""};
constexpr char32_t kClosingGlyph = 0x283F;
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kEraseLine = "\r\x1b[K";
// Progress older than this counts as stalled.
constexpr auto kStale = 2s;

char32_t randomMark() {
  std::random_device rd;
  return kMarks[std::uniform_int_distribution<int>(0, 2)(rd)];
}

std::string runeText(char32_t r) {
  std::string s;
  base::appendRune(s, r);
  return s;
}

}  // namespace

std::string capsule(char32_t glyph, bool color, std::string_view bracketStyle) {
  if (!color) return "[T" + runeText(glyph) + "S]";
  std::string open = "[", close = "]";
  if (!bracketStyle.empty()) {
    open = fmt::format("{}[{}", bracketStyle, kReset);
    close = fmt::format("{}]{}", bracketStyle, kReset);
  }
  // Red is for failures alone: the capsule's S takes it only on a failed step's line.
  if (bracketStyle == kRed) return fmt::format("{}{}T{}{}{}S{}{}", open, kGreen, kReset, runeText(glyph), kRed, kReset, close);
  return fmt::format("{}{}T{}{}S{}", open, kGreen, kReset, runeText(glyph), close);
}

Spinner::Spinner(std::ostream& out, std::string label, base::Display display, base::Clock& clock)
    : out_(out),
      interval_(100ms),
      animate_(display.terminal),
      color_(display.terminal && display.color),
      utf8_(display.utf8),
      columns_(std::move(display.columns)),
      mark_(randomMark()),
      clock_(clock),
      stop_(base::Context::background().withCancel()),
      label_(shown(label)) {}

std::unique_ptr<Spinner> Spinner::create(std::ostream& out, std::string label, base::Display display,
                                         base::Clock& clock) {
  return std::unique_ptr<Spinner>(new Spinner(out, std::move(label), display, clock));
}

std::unique_ptr<Spinner> Spinner::start(std::ostream& out, base::Display display, std::string label,
                                        base::Clock& clock) {
  auto s = create(out, std::move(label), display, clock);
  s->start();
  return s;
}

Spinner::~Spinner() { stop(); }

// Links made for a stream that shows colour stay; nothing else a caller hands over
// may carry an escape sequence.
std::string Spinner::shown(std::string_view text) const { return color_ ? safeTextKeepingLinks(text) : safeText(text); }

void Spinner::write(std::string_view s) {
  out_ << s;
  out_.flush();
}

void Spinner::start() {
  std::lock_guard lock(mu_);
  started_ = clock_.now();
  if (!animate_) {
    write(label_ + "\u2026\n");
    return;
  }
  running_ = true;
  // The first frame waits for this lock, so it always sees the start time.
  task_ = std::thread([this] { run(); });
}

void Spinner::run() {
  for (uint64_t i = 0;; ++i) {
    drawFrame(i);
    // Ticks missed while the line could not be drawn are dropped, not caught up.
    if (!clock_.sleep(stop_, interval_)) return;
  }
}

void Spinner::drawFrame(uint64_t i) {
  std::lock_guard lock(mu_);
  auto now = clock_.now();
  std::string glyph;
  if (fraction_ < 0 || fraction_ >= 1) {
    glyph = capsule(kFrames[i % 6], color_);
  } else if (now - updated_ <= kStale) {
    size_t level = std::min<size_t>(size_t(std::floor(8 * fraction_)), 7);
    glyph = capsule(kLevels[level], color_);
  } else {
    glyph = capsule(mark_, color_, kBreathing[(i / 4) % 4]);
  }
  std::string clock;
  if (elapsed_) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    base::roundDuration(now - started_, 1s))
                    .count();
    clock = fmt::format("  {}:{:02d}", secs / 60, secs % 60);
  }
  // One cell short of the width: a line that reaches the last column leaves the
  // cursor waiting to wrap on some terminals, and the next redraw would land below.
  int columns = columns_ ? columns_() - 1 : 0;
  write(std::string(kEraseLine) + fitLine(fmt::format("{} {}{}", glyph, label_, clock), columns));
}

void Spinner::label(std::string label) {
  std::string safe = shown(label);
  std::lock_guard lock(mu_);
  label_ = std::move(safe);
}

void Spinner::progress(int64_t done, int64_t total) {
  if (total <= 0) return;
  std::lock_guard lock(mu_);
  fraction_ = std::max(0.0, double(done) / double(total));
  updated_ = clock_.now();
}

Spinner& Spinner::elapsed() {
  std::lock_guard lock(mu_);
  elapsed_ = true;
  return *this;
}

void Spinner::println(std::string_view line) { printlnSafe(shown(line)); }

void Spinner::printlnSafe(std::string_view line) {
  std::lock_guard lock(mu_);
  std::string s;
  if (animate_) s += kEraseLine;
  s += line;
  s += '\n';
  write(s);
}

void Spinner::println(std::ostream& to, std::string_view line) {
  std::lock_guard lock(mu_);
  if (animate_ && running_) write(kEraseLine);
  to << line << '\n';
  to.flush();
}

void Spinner::done(std::string_view message) { close(message, Ending::done); }
void Spinner::fail(std::string_view message) { close(message, Ending::failed); }
void Spinner::stop() { close({}, Ending::done); }

// ✓ or ✗ tells the endings apart without colour; a locale that cannot show them
// gets words.
std::string Spinner::mark(Ending ending) const {
  bool ok = ending == Ending::done;
  std::string_view text = ok ? (utf8_ ? "\u2713" : "ok") : (utf8_ ? "\u2717" : "FAIL");
  if (!color_) return std::string(text);
  return fmt::format("{}{}{}", ok ? kGreen : kRed, text, kReset);
}

void Spinner::close(std::string_view message, Ending ending) {
  const std::string_view bracketStyle = ending == Ending::failed ? kRed : std::string_view{};
  std::call_once(once_, [&] {
    stop_.cancel();
    // No frame may follow the closing line.
    if (task_.joinable()) task_.join();
    std::lock_guard lock(mu_);
    std::string s;
    if (animate_ && running_) s += kEraseLine;
    if (!message.empty())
      s += fmt::format("{} {} {}\n", capsule(kClosingGlyph, color_, bracketStyle), mark(ending), shown(message));
    if (!s.empty()) write(s);
  });
}

}  // namespace tess::ui
