#include "cli/commands/commands.h"
#include "cli/commands/root.h"
#include "cli/framework/environment.h"

namespace tess::cli {

namespace {

base::Result<void> runVersion(const base::Context&, Environment& env) {
  const BuildStamp& s = buildStamp();
  *env.io.out << fmt::format("tess {} (commit {}, built {})\n", s.version, s.commit, s.buildTime);
  return {};
}

}  // namespace

std::unique_ptr<Command> newVersionCmd(Environment& env) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "version";
  cmd->shortHelp = "Print version information";
  cmd->args = noArgs();
  cmd->run = [&env](Command& self, const std::vector<std::string>&) { return runVersion(self.context(), env); };
  return cmd;
}

}  // namespace tess::cli
