// The values only the program can know, offered by the completion scripts: services
// of the compose project, applications and deployments on the platform, file names
// for the flags that take a path.
#pragma once

#include "cli/framework/command.h"

namespace tess::cli {

class Environment;

// Attaches the sources to the commands and flags of the tree below root.
void attachCompletionSources(Command& root, Environment& env);

}  // namespace tess::cli
