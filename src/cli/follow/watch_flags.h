// The flag combinations --watch accepts, checked before anything is packed.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tess::cli {

struct WatchRoot {
  std::string service;
  std::string dir;
};

base::Result<void> checkWatchFlags(bool watch, bool detach, bool dryRun, const std::string& deployment,
                                   const std::vector<std::string>& watchRoots);
// "service=/absolute/dir", the directory taken as written.
base::Result<WatchRoot> splitWatchRoot(const std::string& value);

}  // namespace tess::cli
