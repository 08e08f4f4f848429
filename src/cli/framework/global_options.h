// The option values every command shares. The root command's parser sets them, and
// applyProjectDefaults completes them from the project file before a command runs;
// commands, the follow machinery and the prompts read them from the environment.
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
  // Where the endpoint came from: "flag" (--endpoint), "staging" (--staging),
  // "environment" ($TESS_ENDPOINT), "project file" or "default".
  std::string endpointSource = "default";
  bool staging = false;
  std::string tokenFlag;
  std::string configPath;
  std::string org;
  bool yes = false;
  // --verbose: every request to the platform on standard error (as TESS_DEBUG=api).
  bool verbose = false;
  config::Project project;
};

}  // namespace tess::cli
