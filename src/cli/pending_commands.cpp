// Commands whose behaviour has not been built yet. They are registered so that help
// and completion show the whole tree; each fails with a clear message. A command's
// real constructor replaces its entry here when it lands.
#include "cli/commands.h"
#include "cli/root.h"

namespace tess::cli {

namespace {

[[maybe_unused]] std::unique_ptr<Command> pendingCommand(std::string use, std::string shortHelp, ArgsRule args,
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


}  // namespace tess::cli
