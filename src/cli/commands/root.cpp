#include "cli/commands/root.h"

#include <cstdlib>

#include "cli/commands/commands.h"
#include "cli/follow/explain.h"
#include "cli/framework/manpage.h"
#include "cli/framework/prompt.h"

namespace tess::cli {

GlobalOptions& globalOptions() {
  static GlobalOptions options;
  return options;
}

namespace {
BuildStamp& stampSlot() {
  static BuildStamp stamp;
  return stamp;
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}
}  // namespace

const BuildStamp& buildStamp() { return stampSlot(); }

std::string BuildStamp::line() const { return fmt::format("{} (commit {}, built {})", version, commit, buildTime); }

void addChannelFlag(Command& cmd) {
  cmd.flags().stringVar(&globalOptions().channel, "channel", 0, "",
                        "take the update from this channel (stable or dev) instead of the one this build follows");
}

base::Result<void> applyProjectDefaults(Command& cmd) {
  GlobalOptions& o = globalOptions();
  if (o.staging && cmd.changed("endpoint"))
    return base::failf("--staging and --endpoint both set an endpoint; pass one or the other");
  if (o.staging) {
    o.endpoint = kStagingEndpoint;
  } else if (!cmd.changed("endpoint") && envOr("TESS_ENDPOINT", "").empty() && !o.project.endpoint.empty()) {
    o.endpoint = o.project.endpoint;
  }
  if (!cmd.changed("file")) {
    auto files = o.project.composeFiles();
    if (!files.empty()) o.composeFiles = std::move(files);
  }
  if (!cmd.changed("org") && !o.project.org.empty()) o.org = o.project.org;
  setEndpointInEffect(o.endpoint);
  return {};
}

bool fromProject(Command& cmd, std::string_view flagName) { return !cmd.changed(flagName); }

std::unique_ptr<Command> newRootCmd(const BuildStamp& stamp) {
  GlobalOptions& o = globalOptions();
  o.project = config::Project{};
  o.update = false;
  o.channel.clear();
  resetAnswerReader();
  stampSlot() = stamp;

  auto root = std::make_unique<Command>();
  root->use = "tess";
  root->shortHelp = "Tessary deploy agent";
  root->longHelp =
      "tess packages a project's docker-compose file and build contexts\n"
      "and uploads them to Tessary as a new Deployment.";
  root->version = stamp.line();
  root->args = noArgs();

  auto& pf = root->persistentFlags();
  pf.stringListVar(&o.composeFiles, "file", 'f', {}, "compose file(s); repeatable (default: auto-discover)");
  pf.stringVar(&o.endpoint, "endpoint", 0, envOr("TESS_ENDPOINT", kProductionEndpoint), "platform API base URL");
  pf.boolVar(&o.staging, "staging", 0, false,
             fmt::format("target {} (tokens are per endpoint, so this needs its own tess login)", kStagingEndpoint));
  pf.stringVar(&o.tokenFlag, "token", 0, "", "API token (falls back to $TESS_TOKEN)");
  pf.stringVar(&o.configPath, "config", 0, "", "path to a .tess.yml (default: the nearest one, searching upwards)");
  pf.stringVar(&o.org, "org", 0, "", "organization slug, when an application slug is ambiguous across your organizations");
  pf.boolVar(&o.yes, "yes", 'y', false,
             "answer yes to every prompt (create the application, accept a new deployment name)");

  root->flags().boolVar(&o.update, "update", 'U', false, "replace this binary with the newest build published for it");
  addChannelFlag(*root);

  root->persistentPreRun = [](Command& cmd, const std::vector<std::string>&) -> base::Result<void> {
    GlobalOptions& o = globalOptions();
    o.project = TESS_TRY(config::loadProject(o.configPath));
    return applyProjectDefaults(cmd);
  };

  root->run = [](Command& cmd, const std::vector<std::string>&) -> base::Result<void> {
    GlobalOptions& o = globalOptions();
    if (o.update) return runSelfUpdate(cmd, buildStamp().version);
    if (cmd.changed("channel"))
      return base::failf(
          "--channel says where an update comes from; ask for one with `tess -U --channel {}` or `tess update "
          "--channel {}`",
          o.channel, o.channel);
    cmd.printHelp(*cmd.io().out);
    return {};
  };

  for (auto& make : subcommandConstructors()) root->addCommand(make());
  root->addCommand(newManpagesCmd());
  return root;
}

}  // namespace tess::cli
