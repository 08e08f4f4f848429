// --allow-outside: what outside the project directory a deploy may send in this run.
// Only the user decides that, so it comes from the command line or the user's own
// environment ($TESS_ALLOW_OUTSIDE), never from a file of the repository.
#pragma once

#include <string>
#include <vector>

#include "bundle/local_files.h"
#include "cli/framework/command.h"

namespace tess::cli {

// Adds the repeatable --allow-outside flag, collecting into `paths`.
void addAllowOutsideFlag(Command& cmd, std::vector<std::string>* paths);

// The paths of the flag and of $TESS_ALLOW_OUTSIDE (separated by ":"), made absolute
// against the working directory, "~/" expanded, symbolic links followed.
bundle::OutsideAllowed outsideAllowed(const std::vector<std::string>& flagPaths);

}  // namespace tess::cli
