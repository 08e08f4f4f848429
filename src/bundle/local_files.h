// What of this machine a deploy sends besides the compose files: build contexts,
// additional contexts, and the secret, config and env files it reads. The repository
// decides these paths, and a symbolic link it holds may point anywhere, so each one
// is judged by its real path: one outside the project directory is refused unless
// the user allowed it for this run. The plan lists the files by path.
#pragma once

#include <string>
#include <vector>

#include "bundle/bundle.h"
#include "compose/project.h"

namespace tess::bundle {

// Paths outside the project that the user allowed for this run, each with
// everything below it; real paths (symbolic links followed).
struct OutsideAllowed {
  std::vector<std::string> paths;

  bool allows(const std::string& real) const;
};

// `path` with its symbolic links followed (as far as it exists).
std::string realPath(const std::string& path);

// Whether `path` is `dir` or lies below it; both real paths.
bool within(const std::string& dir, const std::string& path);

// Every existing local file and directory that the project's enabled services send:
// per service in name order its build context, additional contexts and env files,
// then the secret files and the config files, each once. A remote context, a
// reference and a value read from the environment are not files.
std::vector<LocalFile> localFiles(const compose::Project& p);

// Fails, naming each one, when any of `files` lies outside the project directory
// and `allowed` does not allow it.
base::Result<void> refuseOutside(const std::string& projectDir, const std::vector<LocalFile>& files,
                                const OutsideAllowed& allowed);

}  // namespace tess::bundle
