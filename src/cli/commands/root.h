// The root command: global options, the project file applied before every command,
// and the registration of every subcommand.
#pragma once

#include <memory>
#include <string>

#include "cli/framework/command.h"
#include "cli/commands/options.h"

namespace tess::cli {

struct BuildStamp {
  std::string version;  // "dev" for an unstamped build
  std::string commit;
  std::string buildTime;
  std::string line() const;  // "%s (commit %s, built %s)"
};

std::unique_ptr<Command> newRootCmd(const BuildStamp& stamp);

// The stamp the running program was built with (set by NewRootCmd).
const BuildStamp& buildStamp();

base::Result<void> applyProjectDefaults(Command& cmd);

// True when the named flag was not given on the running command's command line, so
// its value came from the project file or the default.
bool fromProject(Command& cmd, std::string_view flagName);

void addChannelFlag(Command& cmd);

}  // namespace tess::cli
