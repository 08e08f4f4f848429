// Following one revision after its upload (or start) until the platform says how it
// ended: the progress stream into the view, rejoining dropped streams, the outcome
// turned into the command's result and exit code, the interrupt question around it,
// and the health wait after a successful deploy.
//
// The program exits non-zero unless it sees the revision reach "running", with two
// exceptions decided here: a revision replaced by a newer one (exit 0 with a warning
// unless --strict-superseded), and a detach the user chose.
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
#include "tessclient/client/client.h"
#include "tessclient/client/progress_stream.h"
#include "upload/deployment.h"

namespace tess::cli {

class Command;

// "the link to the platform dropped and did not come back"
extern const base::Error errLinkDropped;

inline constexpr base::Duration kQuickDrop = std::chrono::seconds(10);
inline constexpr int kRejoinLimit = 5;
inline constexpr base::Duration kRevisionReadLimit = std::chrono::seconds(15);

// Follows dep until its outcome; onInterrupt is "detach", "terminate", or empty for
// no interrupt handling. The error may carry its exit code (1, 130, 143).
base::Result<void> followDeployment(const base::Context& ctx, Command& cmd, const client::Client& cl,
                                    const std::string& app, const upload::Deployment& dep, bool logs, bool browser,
                                    const std::string& onInterrupt, base::Clock& clock = base::systemClock());

// The stream, rejoined after drops once a status was seen; errLinkDropped after the
// sixth quick drop in a row. Waits go through the `sleep` hook.
base::Result<std::string> followRejoining(const base::Context& followCtx, ProgressView& view,
                                          const client::Client& cl, const std::string& app,
                                          const std::string& revisionID, const client::ProgressOptions& opts,
                                          base::Clock& clock = base::systemClock());
// 0 s for the first rejoin, then 1, 2, 4, 8 s.
base::Duration backoff(int n);
// After giving up on the stream: the verdict a revision read gives, or empty.
std::string askHowItEnded(const base::Context& followCtx, ProgressView& view, const client::Client& cl,
                          const std::string& app, const upload::Deployment& dep);
bool strictSuperseded(Command& cmd);
// The signal error that stopped the follow, or none.
std::optional<base::Error> stoppedBy(const base::Context& ctx, base::Channel<base::Error>& stopReason);
base::Result<void> stoppedWatching(const base::Context& ctx, std::ostream& out, Command& cmd,
                                   const upload::Deployment& dep);

base::Error explainProgressFailure(const base::Error& err, Command& cmd, const upload::Deployment& dep);
// "" or "\nWhy, in full:  URL (REF)".
std::string failureLine(Command& cmd, const std::optional<client::Failure>& f);
// "watch it at URL" or "watch deployment #N on the platform".
std::string watchAt(Command& cmd, const upload::Deployment& dep);
void printEndpoints(std::ostream& out, const std::vector<client::Endpoint>& endpoints);
std::string endpointAddress(const client::Endpoint& e);
void printCopyLines(std::ostream& out, const std::vector<client::DeploymentDatabase>& databases);

}  // namespace tess::cli
