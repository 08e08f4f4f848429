// Env files are read on this machine and merged into each service's environment, so
// the uploaded document carries the variables and no env_file key. Variables listed
// without a value take this shell's value, so the document carries those too.
#pragma once

#include <vector>

#include "bundle/bundle.h"
#include "compose/project.h"

namespace tess::bundle {

// Returns what each service took from this shell (services that took nothing left out).
base::Result<std::vector<ShellVariables>> resolveEnvFiles(compose::Project& p);

}  // namespace tess::bundle
