// The option values every command shares. They live for the whole process: the
// parser sets them, applyProjectDefaults completes them from the project file, and
// commands only read them afterwards.
#pragma once

#include <string>
#include <vector>

#include "config/project.h"

namespace tess::cli {

// Base URLs of the platform's API.
inline constexpr const char* kProductionEndpoint = "https://api.tessary.com";
inline constexpr const char* kStagingEndpoint = "https://api.staging.tessary.com";

struct GlobalOptions {
  std::vector<std::string> composeFiles;
  std::string endpoint;
  bool staging = false;
  std::string tokenFlag;
  std::string configPath;
  std::string org;
  bool yes = false;
  bool update = false;
  std::string channel;
  config::Project project;
};

GlobalOptions& globalOptions();

}  // namespace tess::cli
