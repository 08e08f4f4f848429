// Constructors of every subcommand of the root, each defined in its own file. Each
// command runs in the environment it is made with, which must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "cli/framework/command.h"

namespace tess::cli {

class Environment;
struct GlobalOptions;

std::unique_ptr<Command> newVersionCmd(Environment& env);
std::unique_ptr<Command> newLoginCmd(Environment& env);
std::unique_ptr<Command> newLogoutCmd(Environment& env);
std::unique_ptr<Command> newDeployCmd(Environment& env);
std::unique_ptr<Command> newAppsCmd(Environment& env);
std::unique_ptr<Command> newServiceCmd(Environment& env);
std::unique_ptr<Command> newTokenCmd(Environment& env);
std::unique_ptr<Command> newWhoamiCmd(Environment& env);
std::unique_ptr<Command> newBalanceCmd(Environment& env);
std::unique_ptr<Command> newLimitsCmd(Environment& env);
std::unique_ptr<Command> newStartCmd(Environment& env);
std::unique_ptr<Command> newStopCmd(Environment& env);
std::unique_ptr<Command> newResizeCmd(Environment& env);
std::unique_ptr<Command> newLogsCmd(Environment& env);
std::unique_ptr<Command> newExecCmd(Environment& env);
std::unique_ptr<Command> newUpdateCmd(Environment& env);
std::unique_ptr<Command> newComposeCmd(Environment& env);

// The root's subcommands in registration order (help lists them sorted by name).
std::vector<std::function<std::unique_ptr<Command>(Environment&)>> subcommandConstructors();

// Where releases come from: the endpoint in effect, unless the project file chose it
// (a cloned repository must not decide which binary replaces tess), then the built-in
// production endpoint.
std::string releaseOrigin(const GlobalOptions& options);

// The self-update behind `tess -U` and `tess update`; an empty channel is the one
// this build follows.
base::Result<void> runSelfUpdate(const base::Context& ctx, Environment& env, const std::string& version,
                                 const std::string& channel);

}  // namespace tess::cli
