// Watch mode of deploy: after the deployment is running, sync the local build
// contexts into its containers until Ctrl-C.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "bundle/bundle.h"
#include "tessclient/client/client.h"
#include "watch/change.h"

namespace tess::cli {

struct WatchTargets {
  std::vector<watch::Target> targets;
  std::vector<std::string> notes;  // services not watched, and why
};

// One target per build context whose container directory is known: from a
// --watch-root value (a later one for the same service wins), else from its
// Dockerfile. Roots must already have passed checkWatchFlags.
WatchTargets watchTargets(const std::vector<bundle::Context>& contexts, const std::vector<std::string>& watchRoots);

// The targets of a deploy --watch, worked out before anything is uploaded so that a
// project with nothing to watch is refused before it is deployed; the notes are
// printed to out.
base::Result<std::vector<watch::Target>> plannedWatchTargets(std::ostream& out, const bundle::Bundle& b,
                                                             const std::vector<std::string>& watchRoots);

base::Result<void> runWatch(const base::Context& ctx, std::ostream& out, const client::Client& cl,
                            const std::string& app, const std::string& deployment, const std::string& org,
                            const std::vector<watch::Target>& targets);

}  // namespace tess::cli
