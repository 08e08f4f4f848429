/*
 * Turns a stream of deployment progress frames into terminal output, one spinner per phase. Status
 * frames move between phases: a status in the running spinner's phase only relabels it, while any
 * other status first closes the spinner with a line timed from `since_`. Only then does it record
 * the new status and phase and start a fresh spinner. Failure, superseded, endpoint and database
 * frames are only stored, and any other frame is a log line, printed only when `logs_` is set.
 * While a spinner runs, log lines and notes go through its `Println`; otherwise they go straight
 * to `out_`.
 */
#include "cli/progress_view.h"

#include <fmt/format.h>

#include "base/text_format.h"

namespace tess::cli {

using namespace std::chrono_literals;

// "built" and "deploying" share the rollout phase, so moving from one to the other relabels the
// spinner instead of closing it; any other word, such as "failed" or "cancelled", maps to none,
// which closes the spinner and starts no new one.
phase phaseOf(const client::DeploymentStatus& s) {
  if (s.word == "pending") return phase::queue;
  if (s.word == "building") return phase::build;
  if (s.word == "built" || s.word == "deploying") return phase::rollout;
  return phase::none;
}

// Rounded to whole seconds before formatting, so each summary shows a duration without fractions.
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

progressView::progressView(std::ostream& out, int outFd, bool logs, base::Clock& clock)
    : out_(out), outFd_(outFd), logs_(logs), clock_(clock) {}

// A view dropped with a line open still ends the line, so no animation outlives it.
progressView::~progressView() { abandon(); }

// The first non-empty field decides how the frame is handled, so a frame carrying a status is only
// a transition even if other fields are also set.
void progressView::frame(client::ProgressFrame f) {
  if (!f.Status.empty()) return transition(f.Status);
  if (f.Failure) {
    failure_ = std::move(f.Failure);
    return;
  }
  if (f.Superseded) {
    supersededBy_ = f.Superseded->By;
    return;
  }
  if (!f.Endpoints.empty()) {
    endpoints_ = std::move(f.Endpoints);
    return;
  }
  if (!f.Databases.empty()) {
    databases_ = std::move(f.Databases);
    return;
  }
  if (!logs_) return;
  std::string line = fmt::format("  {} | {}", f.Service, f.Line);
  if (spinner_) {
    spinner_->Println(line);
  } else {
    out_ << line << '\n';
    out_.flush();
  }
}

void progressView::transition(const client::DeploymentStatus& s) {
  phase p = phaseOf(s);
  // Staying in the same phase keeps `since_`, so the time later reported covers the whole phase,
  // not just the latest status.
  if (spinner_ && p == current_) {
    status_ = s;
    spinner_->Label(statusLabel(s));
    return;
  }
  // `close` runs before `current_` changes, so its summary names the phase that just ended, while
  // the incoming status picks between success and the failure wording.
  close(s);
  status_ = s;
  current_ = p;
  since_ = clock_.now();
  // A none phase resets `since_` and leaves no spinner, so later log lines and notes go straight
  // to the stream.
  if (p == phase::none) return;
  spinner_ = ui::Spinner::Start(out_, outFd_, statusLabel(s));
  spinner_->Elapsed();
}

void progressView::close(const client::DeploymentStatus& s) {
  if (!spinner_) return;
  base::Duration d = elapsed();
  // Cancelled, rolled_back and failed end the spinner as a failure; any other incoming word, such
  // as "building" after "pending", ends it as done with the phase summary.
  if (s.word == "cancelled")
    spinner_->Fail("Cancelled after " + phaseDuration(d));
  else if (s.word == "rolled_back")
    spinner_->Fail("Superseded by a newer revision after " + phaseDuration(d));
  else if (s.word == "failed")
    spinner_->Fail(failure(current_, d));
  else
    spinner_->Done(summary(current_, d));
  spinner_.reset();
}

void progressView::abandon() {
  if (!spinner_) return;
  // Labelled with the last status seen, since no final status arrived.
  spinner_->Done(fmt::format("{} — stopped watching after {}", statusLabel(status_), phaseDuration(elapsed())));
  spinner_.reset();
}

void progressView::note(const std::string& text) {
  if (spinner_) {
    spinner_->Println(text);
    return;
  }
  out_ << text << '\n';
  out_.flush();
}

base::Duration progressView::elapsed() const { return clock_.now() - since_; }

}  // namespace tess::cli
