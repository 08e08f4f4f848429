// `tess compose`: the compose document a deploy would upload, without packing or
// talking to the platform, so a user can check what the platform will receive.
#include <fmt/format.h>

#include "bundle/dropped.h"
#include "bundle/load_selected.h"
#include "bundle/shell_variables.h"
#include "cli/commands/allow_outside.h"
#include "cli/commands/commands.h"
#include "cli/framework/command.h"
#include "cli/framework/environment.h"

namespace tess::cli {

namespace {

// Flag targets for one invocation: the flag set writes into these fields and the run callback
// reads them.
struct ComposeOptions {
  std::string profile;
  std::vector<std::string> services;
  std::vector<std::string> allowOutside;
};

// Loads the selected compose project, prints the document on standard output, then reports on
// standard error what the platform will not act on. Load warnings go to standard error as they
// arise, and a load failure returns before anything reaches standard output.
base::Result<void> runCompose(const base::Context& ctx, const ComposeOptions& opts, Environment& env) {
  bundle::Selection sel{opts.profile, opts.services};
  auto& err = *env.io.err;
  auto doc = TESS_TRY(bundle::loadDocument(ctx, env.options.composeFiles, sel,
                                           [&](const std::string& w) { err << "warning: " << w << "\n"; }, {},
                                           outsideAllowed(opts.allowOutside)));
  *env.io.out << doc.composeYAML << std::flush;
  // The mounts the loader already dropped are merged with the keys found in the printed YAML, so
  // both appear in one Dropped report. If scanning the keys fails, the error is returned after the
  // document has already been printed.
  auto dropped = doc.droppedMounts;
  auto keys = TESS_TRY(bundle::droppedKeys(doc.composeYAML));
  dropped.insert(dropped.end(), keys.begin(), keys.end());
  for (const auto& line : bundle::droppedPlanLines(dropped)) err << line << "\n";
  for (const auto& line : bundle::shellVariablesPlanLines(doc.shellVariables)) err << line << "\n";
  err << std::flush;
  return {};
}

}  // namespace

std::unique_ptr<Command> newComposeCmd(Environment& env) {
  auto cmd = std::make_unique<Command>();
  // Kept behind a shared pointer because the flags hold raw pointers into it, and the run lambda's
  // copy keeps it alive for as long as the command exists.
  auto opts = std::make_shared<ComposeOptions>();
  cmd->use = "compose";
  cmd->shortHelp = "Print the compose document a deploy would upload";
  cmd->longHelp =
      "Load the compose project as `tess deploy` does (the files of --file or of the\n"
      "project file, else compose.yaml and its override file found from here upwards),\n"
      "narrow it to --profile or to --service, resolve env files and inline configs, and\n"
      "print the resulting document on standard output. Keys and mounts the platform\n"
      "does not act on, and the variables taken from this shell for entries listed\n"
      "without a value, are named on standard error. Nothing is packed or uploaded, and\n"
      "secret values are never printed.";
  cmd->args = noArgs();
  cmd->flags().stringVar(&opts->profile, "profile", 0, "", "deploy only the services of this compose profile");
  cmd->flags().stringListVar(&opts->services, "service", 0, {},
                             "deploy only this service, without its dependencies; repeatable");
  addAllowOutsideFlag(*cmd, &opts->allowOutside);
  // The context comes from the command being run, so cancelling the command stops the load as
  // well.
  cmd->run = [opts, &env](Command& self, const std::vector<std::string>&) {
    return runCompose(self.context(), *opts, env);
  };
  return cmd;
}

}  // namespace tess::cli
