#include "cli/commands/commands.h"
#include "cli/commands/root.h"

namespace tess::cli {

std::unique_ptr<Command> newVersionCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->use = "version";
  cmd->shortHelp = "Print version information";
  cmd->args = noArgs();
  cmd->run = [](Command& self, const std::vector<std::string>&) -> base::Result<void> {
    const BuildStamp& s = buildStamp();
    *self.io().out << fmt::format("tess {} (commit {}, built {})\n", s.version, s.commit, s.buildTime);
    return {};
  };
  return cmd;
}

}  // namespace tess::cli
