// Env files are read on this machine and merged into each service's environment, so
// the uploaded document carries the variables and no env_file key.
#pragma once

#include "compose/project.h"

namespace tess::bundle {

base::Result<void> resolveEnvFiles(compose::Project& p);

}  // namespace tess::bundle
