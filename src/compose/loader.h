// Loading a compose project: discovery, reading, substitution, `extends` and
// `include`, merging, normalisation, profiles and the consistency checks.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "compose/project.h"

namespace tess::compose {

struct Options {
  std::vector<std::string> files;  // empty: discovery from workingDir
  std::string workingDir;          // where discovery starts; empty: the current directory
  // The only source of variables; no .env file is read.
  std::map<std::string, std::string> environment;
  // Active profiles: none, names, or "*" for all.
  std::vector<std::string> profiles;
};

// The process environment as a map.
std::map<std::string, std::string> processEnvironment();

// The warnings gathered before a load failed (variables substituted empty), carried
// by its error so that they can be shown before it.
struct LoadWarnings {
  std::vector<std::string> lines;
};

base::Result<Project> load(const base::Context& ctx, const Options& opts);

// Moves services that no active profile enables into p.disabled.
base::Result<void> applyProfiles(Project& p, const std::vector<std::string>& active);

// References between services and to top-level resources, cycles, conflicting keys.
base::Result<void> checkConsistency(Project& p);

}  // namespace tess::compose
