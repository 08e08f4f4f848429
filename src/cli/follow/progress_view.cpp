/*
 * Turns the status frames of a followed revision into phase lines, one spinner per phase. phaseOf
 * groups status words into queue, build and rollout. transition closes the running spinner when
 * the phase changes, with a summary or a failure chosen by the new word, and then starts the next
 * spinner. frame handles one kind of news per frame: it stores outcome data for the follow loop,
 * or prints a build line above the spinner behind a per-service prefix. The destructor abandons
 * any open line.
 */
#include "cli/follow/progress_view.h"

#include <fmt/format.h>

#include "base/text_format.h"
#include "ui/safe_text.h"

namespace tess::cli {

using namespace std::chrono_literals;

// Every other word, such as "running", "failed" or "cancelled", maps to none, which ends the
// current phase without starting another.
phase phaseOf(const client::DeploymentStatus& s) {
  if (s.word == "pending") return phase::queue;
  if (s.word == "building") return phase::build;
  if (s.word == "built" || s.word == "deploying") return phase::rollout;
  return phase::none;
}

// For example 1500ms gives "2s" and 400ms gives "0s".
std::string phaseDuration(base::Duration d) { return base::formatDuration(base::roundDuration(d, 1s)); }

std::string summary(phase p, base::Duration d) {
  switch (p) {
    case phase::queue: return "Queued for " + phaseDuration(d);
    case phase::build: return "Built in " + phaseDuration(d);
    case phase::rollout: return "Rolled out in " + phaseDuration(d);
    case phase::none: break;
  }
  return "";
}

std::string failure(phase p, base::Duration d) {
  switch (p) {
    case phase::queue: return "Failed after " + phaseDuration(d);
    case phase::build: return "Build failed after " + phaseDuration(d);
    case phase::rollout: return "Rollout failed after " + phaseDuration(d);
    case phase::none: break;
  }
  return "";
}

std::string statusLabel(const client::DeploymentStatus& s) {
  if (s.word == "pending") return "Waiting for a build worker";
  if (s.word == "building") return "Building";
  if (s.word == "built") return "Waiting for the rollout";
  if (s.word == "deploying") return "Rolling out";
  return "";
}

ProgressView::ProgressView(std::ostream& out, base::Display display, bool logs, base::Clock& clock)
    : out_(out), display_(display), logs_(logs), clock_(clock) {}

void ProgressView::services(const std::vector<std::string>& names) {
  for (const auto& n : names) knownService(ui::safeText(n));
}

// A linear search by displayed name. A new name is appended, which fixes its colour index, and the
// width grows by its rune count rather than its byte length.
size_t ProgressView::knownService(const std::string& shown) {
  for (size_t i = 0; i < services_.size(); ++i)
    if (services_[i] == shown) return i;
  services_.push_back(shown);
  prefixWidth_ = std::max(prefixWidth_, size_t(base::runeCount(shown)));
  return services_.size() - 1;
}

// "  web    | ": every service padded to the widest name known, so the output lines
// up, and on a terminal with colour each service in a colour of its own (never red,
// which is for failures).
std::string ProgressView::prefix(const std::string& service) {
  // Eight colours, used in turn by service index; a ninth service reuses the first colour.
  static constexpr std::string_view kPalette[] = {"\x1b[36m", "\x1b[35m", "\x1b[34m", "\x1b[33m",
                                                  "\x1b[32m", "\x1b[96m", "\x1b[95m", "\x1b[94m"};
  std::string shown = ui::safeText(service);
  size_t index = knownService(shown);
  // The width is never short here, because knownService has just widened prefixWidth_ to at least
  // this name's rune count.
  std::string padded = shown + std::string(prefixWidth_ - base::runeCount(shown), ' ');
  if (!display_.terminal || !display_.color) return "  " + padded + " | ";
  return fmt::format("  {}{}\x1b[0m | ", kPalette[index % std::size(kPalette)], padded);
}

// A view dropped with a line open still ends the line, so no animation outlives it.
ProgressView::~ProgressView() { abandon(); }

// Only the first kind of news present counts, in this order: status, failure, superseded,
// endpoints, databases, then a build line. Empty endpoint or database lists fall through to the
// next kind. Endpoints and databases replace what was stored before rather than adding to it.
void ProgressView::frame(client::ProgressFrame f) {
  if (!f.status.empty()) return transition(f.status);
  if (f.failure) {
    failure_ = std::move(f.failure);
    return;
  }
  if (f.superseded) {
    supersededBy_ = f.superseded->by;
    return;
  }
  if (!f.endpoints.empty()) {
    endpoints_ = std::move(f.endpoints);
    return;
  }
  if (!f.databases.empty()) {
    databases_ = std::move(f.databases);
    return;
  }
  if (!logs_) return;
  std::string line = prefix(f.service) + ui::safeText(f.line);
  // While a spinner is showing, the line goes through it so that it lands above the status line;
  // without one it is written and flushed at once.
  if (spinner_) {
    spinner_->printlnSafe(line);
  } else {
    out_ << line << '\n';
    out_.flush();
  }
}

void ProgressView::transition(const client::DeploymentStatus& s) {
  phase p = phaseOf(s);
  // A new word in the same phase only changes the label, so the timer keeps running: "pending" for
  // 1s, then "pending" again for 1s, ends as "Queued for 2s".
  if (spinner_ && p == current_) {
    status_ = s;
    spinner_->label(statusLabel(s));
    return;
  }
  // The old phase is closed with the incoming status, which decides between a summary and a
  // failure, before the clock restarts for the new phase.
  close(s);
  status_ = s;
  current_ = p;
  since_ = clock_.now();
  // Words without a phase leave no spinner, so later build lines print directly.
  if (p == phase::none) return;
  spinner_ = ui::Spinner::start(out_, display_, statusLabel(s), clock_);
  spinner_->elapsed();
}

// "cancelled", "rolled_back" and "failed" end the line as a failure. Any other word, even an
// unknown one, ends it with the current phase's summary; "exploded" after building gives "Built in
// 4s".
void ProgressView::close(const client::DeploymentStatus& s) {
  if (!spinner_) return;
  base::Duration d = elapsed();
  if (s.word == "cancelled")
    spinner_->fail("Cancelled after " + phaseDuration(d));
  else if (s.word == "rolled_back")
    spinner_->fail("Superseded by a newer revision after " + phaseDuration(d));
  else if (s.word == "failed")
    spinner_->fail(failure(current_, d));
  else
    spinner_->done(summary(current_, d));
  spinner_.reset();
}

// Does nothing without a spinner, so a view closed before it is destroyed prints nothing more.
void ProgressView::abandon() {
  if (!spinner_) return;
  spinner_->done(fmt::format("{} — stopped watching after {}", statusLabel(status_), phaseDuration(elapsed())));
  spinner_.reset();
}

void ProgressView::note(const std::string& text) {
  if (spinner_) {
    spinner_->println(text);
    return;
  }
  out_ << text << '\n';
  out_.flush();
}

// Measured from the last phase change, which set since_.
base::Duration ProgressView::elapsed() const { return clock_.now() - since_; }

}  // namespace tess::cli
