// The root command: global options, the project file applied before every command,
// and the registration of every subcommand.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/framework/command.h"
#include "cli/framework/global_options.h"

namespace tess::cli {

class Environment;

struct BuildStamp {
  std::string version;  // "dev" for an unstamped build
  std::string commit;
  std::string buildTime;
  std::string line() const;  // "%s (commit %s, built %s)"
};

// The tree of every command, each running in env, whose global options its flags
// and the project file set. env must outlive the tree.
std::unique_ptr<Command> newRootCmd(Environment& env, const BuildStamp& stamp);

// The stamp the running program was built with (set by newRootCmd).
const BuildStamp& buildStamp();

// Completes the global options from the project file, for each one cmd's command
// line did not give.
base::Result<void> applyProjectDefaults(Environment& env, Command& cmd);

// --channel, into channel (empty unless given).
void addChannelFlag(Command& cmd, std::optional<std::string>* channel);

}  // namespace tess::cli
