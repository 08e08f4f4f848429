// Constructors of every subcommand of the root, each defined in its own file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/framework/command.h"

namespace tess::cli {

std::unique_ptr<Command> newVersionCmd();
std::unique_ptr<Command> newLoginCmd();
std::unique_ptr<Command> newDeployCmd();
std::unique_ptr<Command> newAppsCmd();
std::unique_ptr<Command> newServiceCmd();
std::unique_ptr<Command> newTokenCmd();
std::unique_ptr<Command> newWhoamiCmd();
std::unique_ptr<Command> newBalanceCmd();
std::unique_ptr<Command> newLimitsCmd();
std::unique_ptr<Command> newStartCmd();
std::unique_ptr<Command> newStopCmd();
std::unique_ptr<Command> newResizeCmd();
std::unique_ptr<Command> newLogsCmd();
std::unique_ptr<Command> newExecCmd();
std::unique_ptr<Command> newUpdateCmd();
std::unique_ptr<Command> newComposeCmd();

// The root's subcommands in registration order (help lists them sorted by name).
std::vector<std::function<std::unique_ptr<Command>()>> subcommandConstructors();

// The self-update behind `tess -U` and `tess update`.
base::Result<void> runSelfUpdate(Command& cmd, const std::string& version);

}  // namespace tess::cli
