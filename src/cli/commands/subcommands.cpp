/*
 * Lists the constructor for every top-level `tess` subcommand, each taking the shared Environment,
 * so that one place decides which commands exist.
 */
#include "cli/commands/commands.h"

namespace tess::cli {

std::vector<std::function<std::unique_ptr<Command>(Environment&)>> subcommandConstructors() {
  return {newVersionCmd, newLoginCmd, newLogoutCmd, newDeployCmd, newAppsCmd,   newServiceCmd,
          newTokenCmd,   newWhoamiCmd, newBalanceCmd, newLimitsCmd, newStartCmd,
          newStopCmd,    newResizeCmd, newLogsCmd,    newExecCmd,   newUpdateCmd,
          newComposeCmd};
}

}  // namespace tess::cli
