// Following one revision after its upload (or start) until the platform says how it
// ended: the progress stream into the view, rejoining dropped streams, the outcome
// turned into the command's result and exit code, the interrupt question around it,
// and the health wait after a successful deploy.
//
// The program exits non-zero unless it sees the revision reach "running", with two
// exceptions decided here: a revision replaced by a newer one (exit 0 with a warning
// when the command asked for that: deploy without --strict-superseded), and a detach
// the user chose. What the command's flags ask of the follow comes as one
// FollowOptions value.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "cli/follow/progress_view.h"
#include "cli/follow/rejoins.h"
#include "cli/follow/run_report.h"
#include "tessclient/client/client.h"
#include "tessclient/client/progress_stream.h"
#include "upload/deployment.h"

namespace tess::cli {

class Environment;

// "the link to the platform dropped and did not come back"
extern const base::Error errLinkDropped;

inline constexpr base::Duration kRevisionReadLimit = std::chrono::seconds(15);

// What the command asked of a follow.
struct FollowOptions {
  // The build output scrolls above the status lines.
  bool logs = true;
  // The failure page of a revision that lands badly opens in a browser.
  bool browser = false;
  // What a signal does: "detach" or "terminate"; empty for no interrupt handling.
  std::string onInterrupt;
  // A revision replaced by a newer one fails the command; else it exits 0 with a
  // warning.
  bool strictSuperseded = true;
  // After "running", wait for the web endpoints to answer.
  bool waitHealth = false;
  // Where the revision's last status and endpoints go, for --json; none when null.
  RunReport* report = nullptr;
  // The services whose build output may follow, for the width of its prefixes.
  std::vector<std::string> services;
};

// Follows dep until its outcome, in env (its streams, clock and hooks). The error
// may carry its exit code (1, 130, 143).
base::Result<void> followDeployment(const base::Context& ctx, Environment& env, const client::Client& cl,
                                    const std::string& app, const upload::Deployment& dep, const FollowOptions& opts);

// The stream, rejoined after drops once a status was seen; errLinkDropped after the
// sixth quick drop in a row. Time is the environment's clock; waits go through its
// `sleep` hook.
base::Result<std::string> followRejoining(const base::Context& followCtx, const Environment& env,
                                          ProgressView& view, const client::Client& cl, const std::string& app,
                                          const std::string& revisionID, const client::ProgressOptions& opts);
// After giving up on the stream: the verdict a revision read gives, or empty.
std::string askHowItEnded(const base::Context& followCtx, const Environment& env, ProgressView& view,
                          const client::Client& cl, const std::string& app, const upload::Deployment& dep);
// The signal error that stopped the follow, or none.
std::optional<base::Error> stoppedBy(const base::Context& ctx, base::Channel<base::Error>& stopReason);
base::Result<void> stoppedWatching(const base::Context& ctx, const Environment& env, const upload::Deployment& dep);

base::Error explainProgressFailure(const Environment& env, const base::Error& err, const upload::Deployment& dep);
// "" or "\nWhy, in full:  URL (REF)", the link as standard error shows it.
std::string failureLine(const Environment& env, const std::optional<client::Failure>& f);
// "watch it at URL" or "watch deployment #N on the platform", the link as standard
// error shows it.
std::string watchAt(const Environment& env, const upload::Deployment& dep);
void printEndpoints(std::ostream& out, const std::vector<client::Endpoint>& endpoints);
std::string endpointAddress(const client::Endpoint& e);
void printCopyLines(std::ostream& out, const std::vector<client::DeploymentDatabase>& databases);

}  // namespace tess::cli
