// Watching the build contexts of a running deployment and handing each burst of
// changes to a sync callback, until the context is cancelled.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/sync.h"
#include "watch/change.h"

namespace tess::watch {

using Syncer = std::function<base::Result<client::SyncResult>(
    const base::Context& ctx, const std::string& service, const std::string& root, std::string tar,
    const std::vector<std::string>& deletes)>;

// Sets up every target's watcher in order (the first failure is returned as
// "watch <service>: <cause>"), then watches until ctx ends. All lines go to out.
base::Result<void> run(const base::Context& ctx, const std::vector<Target>& targets, const Syncer& sync,
                       std::ostream& out);

}  // namespace tess::watch
