// Commands whose behaviour has not been built yet. They are registered so that help
// and completion show the whole tree; each fails with a clear message. A command's
// real constructor replaces its entry here when it lands.
#include "cli/commands.h"
#include "cli/root.h"

namespace tess::cli {

namespace {

std::unique_ptr<Command> pendingCommand(std::string use, std::string shortHelp, ArgsRule args,
                                        std::vector<std::string> aliases = {}) {
  auto cmd = std::make_unique<Command>();
  cmd->use = std::move(use);
  cmd->shortHelp = std::move(shortHelp);
  cmd->args = std::move(args);
  cmd->aliases = std::move(aliases);
  cmd->run = [](Command& self, const std::vector<std::string>&) -> base::Result<void> {
    return base::failf("`{}` is not available in this build yet", self.commandPath());
  };
  return cmd;
}

}  // namespace

std::unique_ptr<Command> newAppsCmd() {
  return pendingCommand("apps [filter]", "Show your organizations, applications and deployments as a tree",
                        maximumNArgs(1));
}
std::unique_ptr<Command> newServiceCmd() {
  return pendingCommand("service", "Manage databases and buckets", noArgs());
}
std::unique_ptr<Command> newBalanceCmd() {
  return pendingCommand("balance", "Show an organization's balance, burn rate and runway", noArgs(), {"credit"});
}
std::unique_ptr<Command> newLimitsCmd() {
  return pendingCommand("limits", "Show an organization's trust tier, ceilings, usage and capabilities", noArgs());
}
std::unique_ptr<Command> newStartCmd() {
  return pendingCommand("start [deployment]", "Switch a deployment on", maximumNArgs(1));
}
std::unique_ptr<Command> newStopCmd() {
  return pendingCommand("stop [deployment]", "Switch a deployment off", maximumNArgs(1));
}
std::unique_ptr<Command> newResizeCmd() {
  return pendingCommand("resize <service>", "Change the CPU and memory limits of a running service", exactArgs(1));
}
std::unique_ptr<Command> newLogsCmd() {
  return pendingCommand("logs <service>", "Follow a running service's output", exactArgs(1));
}
std::unique_ptr<Command> newExecCmd() {
  return pendingCommand("exec [app] <service> [-- command [args...]]",
                        "Run a command, or a shell, inside a running service", arbitraryArgs());
}

}  // namespace tess::cli
