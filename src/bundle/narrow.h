// Narrowing a loaded project to a profile or to named services.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "compose/project.h"

namespace tess::bundle {

// "none", or the names sorted by byte order joined with ", ".
std::string listOf(const std::set<std::string>& names);

// Keeps the services of the profile (the loader enabled them already), or exactly the
// named services without their dependencies; then drops unused top-level resources.
base::Result<void> narrow(compose::Project& p, const std::string& profile, const std::vector<std::string>& services);

}  // namespace tess::bundle
