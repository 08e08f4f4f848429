// Which compose files make a project, and what the project is called.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tess::compose {

struct Discovered {
  std::vector<std::string> files;  // absolute paths, or "-" for standard input
  std::string projectDir;          // absolute
  std::vector<std::string> warnings;
};

// Explicit files are taken as they are, in order, relative ones against `workingDir`.
// Without any, the working directory and then each parent is searched for
// compose.yaml, compose.yml, docker-compose.yml or docker-compose.yaml, together with
// the matching override file in the same directory.
base::Result<Discovered> discoverFiles(const std::vector<std::string>& files, const std::string& workingDir);

// The project name: `explicitName` (COMPOSE_PROJECT_NAME or the top-level name:) is
// checked as it is; otherwise the directory's base name is normalised.
base::Result<std::string> projectName(const std::optional<std::string>& explicitName, const std::string& projectDir,
                                      const std::string& source);

}  // namespace tess::compose
