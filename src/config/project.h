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
  std::string Mode;
  std::string Username;
  std::string Password;
};

struct Project {
  std::string App;
  std::string Deployment;
  std::string Org;
  std::string Endpoint;
  std::string Token;
  std::vector<std::string> Files;
  std::vector<std::string> File;
  bool DryRun = false;
  bool NoBrowser = false;
  std::string OnInterrupt;
  std::optional<ProtectionConfig> Protection;

  // Absolute path of the file read; empty for an empty Project (no file found).
  const std::string& Path() const { return path; }
  const std::string& Dir() const { return dir; }
  // Compose files as paths usable from the working directory: relative entries are
  // relative to the project file's directory.
  std::vector<std::string> ComposeFiles() const;

  std::string path;
  std::string dir;
};

// Loads the project file named by `explicitPath`, or the nearest one above the working
// directory when it is empty. No file anywhere is no error: an empty Project.
base::Result<Project> LoadProject(const std::string& explicitPath);

// Parses one project file (path as given; made absolute in the result).
base::Result<Project> parseProjectFile(const std::string& path);

}  // namespace tess::config
