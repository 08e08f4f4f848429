// Configs that services mount are sent inline: the platform cannot read the files or
// the variables they come from.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compose/project.h"

namespace tess::bundle {

using Environment = std::map<std::string, std::string>;

// The most a secret or config file may hold: both end up as files in a container,
// and a larger one is a mistake (or /dev/zero by another name).
inline constexpr int64_t kMountedFileLimit = 1 << 20;

// Sorted, distinct sources of every service's configs entries.
std::vector<std::string> mountedConfigNames(const compose::Project& p);

// Replaces file: and environment: of every mounted, declared, non-external config by
// its content.
base::Result<void> inlineConfigs(compose::Project& p);

// A config's content from its file (relative to projectDir), else its environment
// variable.
base::Result<std::string> configContent(const std::string& name, const std::string& projectDir,
                                        const compose::Node& decl, const Environment& env);

}  // namespace tess::bundle
