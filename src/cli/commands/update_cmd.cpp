// `tess update` and `tess -U`: replace the running binary with the newest build
// published for it.
#include "cli/commands/commands.h"
#include "cli/commands/root.h"
#include "cli/framework/environment.h"
#include "selfupdate/updater.h"

namespace tess::cli {

namespace {

struct UpdateOptions {
  std::optional<std::string> channel;
};

}  // namespace

std::unique_ptr<Command> newUpdateCmd(Environment& env) {
  auto o = std::make_shared<UpdateOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "update";
  cmd->shortHelp = "Replace this binary with the newest build published for it";
  cmd->longHelp =
      "Download the newest tess for this platform and replace the running binary.\n"
      "\n"
      "The channel is normally not a choice: a build published from a v* tag\n"
      "follows stable, and a snapshot built from the agent repo's main follows\n"
      "dev — until a release overtakes it. Every snapshot is a preview of the\n"
      "next patch, so once that patch is tagged the release is the newer build\n"
      "and tess moves onto stable, where it stays.\n"
      "\n"
      "--channel overrides that choice, and it is the only way to move the other\n"
      "way, from stable to dev. It is also how an unreleased local build, whose\n"
      "version is \"dev\", is replaced: such a build belongs to no channel, so it\n"
      "is left alone unless one is named.\n"
      "\n"
      "The download is verified against the platform's published sha256 before\n"
      "anything is replaced, and a failure at any point leaves the existing\n"
      "binary in place. tess never escalates: an install directory this user\n"
      "cannot write is reported with the command to run by hand.\n"
      "\n"
      "Releases come from the endpoint named with --endpoint, --staging or\n"
      "$TESS_ENDPOINT, else from the built-in one, never from `endpoint:` in a\n"
      ".tess.yml; over https only (plain http only from a loopback address). The\n"
      "channel's manifest must carry a signature of the release key built into\n"
      "tess, so a server that is not Tessary's cannot ship a binary.";
  cmd->args = noArgs();
  addChannelFlag(*cmd, &o->channel);
  cmd->run = [o, &env](Command& self, const std::vector<std::string>&) {
    return runSelfUpdate(self.context(), env, buildStamp().version, o->channel.value_or(""));
  };
  return cmd;
}

std::string releaseOrigin(const GlobalOptions& options) {
  return options.endpointSource == "project file" ? kProductionEndpoint : options.endpoint;
}

base::Result<void> runSelfUpdate(const base::Context& ctx, Environment& env, const std::string& version,
                                 const std::string& channel) {
  selfupdate::Updater u{
      .origin = releaseOrigin(env.options),
      .version = version,
      .channel = channel,
      .out = env.io.out,
  };
  return u.run(ctx);
}

}  // namespace tess::cli
