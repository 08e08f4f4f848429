// What the user sees while a revision is queued, built and rolled out: one status
// line per phase that ends as a summary with the phase's duration, and the build
// output of every service scrolling above it when asked for. The view also keeps
// what the frames said about the outcome, which the follow loop reads at the end.
// One view serves one follow of one revision, across every rejoin of the stream.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/iostreams.h"
#include "tessclient/client/progress_stream.h"
#include "ui/spinner.h"

namespace tess::cli {

enum class phase { none = 0, queue = 1, build = 2, rollout = 3 };

phase phaseOf(const client::DeploymentStatus& s);
// "Queued for 3s", "Built in 1m12s", "Rolled out in 20s"; empty for none.
std::string summary(phase p, base::Duration d);
// "Failed after 3s", "Build failed after ...", "Rollout failed after ..."; empty for none.
std::string failure(phase p, base::Duration d);
// The status line's label for a status word; empty for words without a phase line.
std::string statusLabel(const client::DeploymentStatus& s);
// Rounded to whole seconds, halves up: "0s", "45s", "1m30s", "1h2m3s".
std::string phaseDuration(base::Duration d);

class ProgressView {
public:
  // The status lines animate and colour as `display` allows.
  ProgressView(std::ostream& out, base::Display display, bool logs, base::Clock& clock);
  // The services whose output may follow, so that every prefix has one width from the
  // first line; a service not named here widens it when it first appears.
  void services(const std::vector<std::string>& names);
  ~ProgressView();

  // The callback handed to the progress stream.
  void frame(client::ProgressFrame f);
  void transition(const client::DeploymentStatus& s);
  void close(const client::DeploymentStatus& s);
  void abandon();
  void note(const std::string& text);
  base::Duration elapsed() const;

  const client::DeploymentStatus& status() const { return status_; }
  const std::optional<client::Failure>& failureSeen() const { return failure_; }
  const std::vector<client::Endpoint>& endpoints() const { return endpoints_; }
  const std::vector<client::DeploymentDatabase>& databases() const { return databases_; }
  int64_t supersededBy() const { return supersededBy_; }

  void rememberFailure(client::Failure f) { failure_ = std::move(f); }
  void rememberSupersededBy(int64_t by) { supersededBy_ = by; }

private:
  std::ostream& out_;
  base::Display display_;
  bool logs_;
  std::unique_ptr<ui::Spinner> spinner_;
  phase current_ = phase::none;
  client::DeploymentStatus status_;
  base::TimePoint since_{};
  base::Clock& clock_;
  std::optional<client::Failure> failure_;
  std::vector<client::Endpoint> endpoints_;
  std::vector<client::DeploymentDatabase> databases_;
  std::vector<std::string> services_;  // as shown, in the order their colours go
  size_t prefixWidth_ = 0;

  size_t knownService(const std::string& shown);
  std::string prefix(const std::string& service);
  int64_t supersededBy_ = 0;
};

}  // namespace tess::cli
