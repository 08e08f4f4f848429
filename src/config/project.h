// The project file: .tess.yml (or .tess.yaml) at a repository's root, holding the
// deployment settings so that commands need no flags there. Found by searching
// upwards from the working directory; decoded strictly (unknown keys are errors).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tess::config {

struct ProtectionConfig {
  std::string mode;
  std::string username;
  std::string password;
};

struct Project {
  std::string app;
  std::string deployment;
  std::string org;
  std::string endpoint;
  std::string token;
  std::vector<std::string> files;
  std::vector<std::string> file;
  bool dryRun = false;
  bool noBrowser = false;
  std::string onInterrupt;
  std::optional<ProtectionConfig> protection;

  // Compose files as paths usable from the working directory: relative entries are
  // relative to the project file's directory.
  std::vector<std::string> composeFiles() const;

  // Absolute path of the file read and its folder; empty for an empty Project (no file found).
  std::string path;
  std::string dir;
};

// Loads the project file named by `explicitPath`, or the nearest one above the working
// directory when it is empty, searching no higher than the repository root or the home
// directory and never in a folder another user owns. No file found is no error: an
// empty Project. A file owned by another user (other than root) is refused.
base::Result<Project> loadProject(const std::string& explicitPath);

// Parses one project file (path as given; made absolute in the result). A directory,
// a file another user owns and a key given twice are refused.
base::Result<Project> parseProjectFile(const std::string& path);

}  // namespace tess::config
