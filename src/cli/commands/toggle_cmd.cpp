#include "cli/commands/toggle_cmd.h"

#include <fmt/format.h>

#include "base/text_format.h"
#include "cli/commands/commands.h"
#include "cli/commands/dollars.h"
#include "cli/follow/follow.h"
#include "cli/commands/options.h"
#include "cli/commands/resolve.h"
#include "tessclient/client/deployment_control.h"
#include "ui/link.h"

namespace tess::cli {

namespace {

constexpr const char* kAppHelp = "application slug (default: `app:` in .tess.yml, else the directory name)";

}  // namespace

base::Result<ToggleTarget> resolveToggle(Command& cmd, const std::string& appFlag,
                                         const std::vector<std::string>& args) {
  auto app = resolveApp(cmd, appFlag);
  if (app.value.empty())
    return base::failf("no application: pass --app <slug>, set `app:` in .tess.yml, or run inside a named directory");
  std::string deployment = args.empty() ? resolveDeployment(cmd, "").value : args[0];
  if (deployment.empty())
    return base::failf("no deployment: name one, set `deployment:` in .tess.yml, or run on a branch");
  auto token = resolveToken();
  if (token.value.empty()) return base::fail(base::Error(kNoTokenMessage));
  return ToggleTarget{app.value, deployment, client::Client(globalOptions().endpoint, token.value)};
}

base::Error explainToggleFailure(const base::Error& err, const std::string& word, int billingFd) {
  auto* api = err.find<client::APIError>();
  if (!api) return err;
  if (api->needsTopUp()) {
    std::string balance = balanceOrUnknown(api->balanceCents);
    return base::Error::withCause(fmt::format("{}\nBalance: {}. Top up at {}", api->error(), balance,
                                              ui::linkTo(billingFd, api->billingUrl, api->billingUrl)),
                                  err);
  }
  if (api->status == 404 && !api->explained)
    return base::Error::withCause(fmt::format("{} cannot switch a deployment {} \u2014 `tess {}` needs a newer platform",
                                              globalOptions().endpoint, word, word),
                                  err);
  if (api->status == 409 && !api->organizations.empty())
    return base::Error::withCause(
        fmt::format("{}\nPass --org with one of: {}", api->error(), base::plainList(api->organizations)), err);
  if (api->status == 409 || api->status == 403 || api->status == 404)
    return base::Error::withCause(api->error(), err);
  return err;
}

std::unique_ptr<Command> newStartCmd() {
  struct Options {
    std::string app;
    bool detach = false, buildLogs = false, browser = false;
  };
  auto o = std::make_shared<Options>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "start [deployment]";
  cmd->shortHelp = "Switch a deployment on";
  cmd->longHelp =
      "Put a deployment's newest ready revision back on a swarm.\n\n"
      "The deployment comes from the argument, then --deployment on `tess deploy`'s\n"
      "terms: `deployment:` in .tess.yml, then the slugified branch. The application\n"
      "comes from --app, then `app:` in .tess.yml, then the directory name.\n\n"
      "Nothing is uploaded and nothing is rebuilt \u2014 this is the reverse of\n"
      "`tess stop`, and it puts the same images back up. Starting is credit-gated\n"
      "like a deploy: an empty balance refuses, and says where to top it up.\n\n"
      "The platform answers \"queued\", so tess follows the revision until it is\n"
      "running or failed. --detach stops as soon as it is accepted.";
  cmd->args = maximumNArgs(1);
  cmd->flags().stringVar(&o->app, "app", 0, "", kAppHelp);
  cmd->flags().boolVar(&o->detach, "detach", 'd', false, "return as soon as the platform accepts it, without watching");
  cmd->flags().boolVar(&o->buildLogs, "build-logs", 0, false, "print build output while watching");
  cmd->flags().boolVar(&o->browser, "browser", 0, false, "open the failure page in a browser if it lands badly");
  cmd->run = [o](Command& self, const std::vector<std::string>& args) -> base::Result<void> {
    auto t = TESS_TRY(resolveToggle(self, o->app, args));
    auto a = client::activate(self.context(), t.cl, t.app, t.deployment, globalOptions().org);
    if (!a) return base::fail(explainToggleFailure(a.error(), "start", self.io().errFd));
    *self.io().out << fmt::format("Starting {}/{} \u2014 revision #{}\n", t.app, t.deployment, a->sequence)
                   << std::flush;
    if (o->detach) return {};
    upload::Deployment dep{.id = a->id, .sequence = a->sequence, .status = a->status.str()};
    return followDeployment(self.context(), self, t.cl, t.app, dep, o->buildLogs, o->browser, "");
  };
  return cmd;
}

std::unique_ptr<Command> newStopCmd() {
  auto app = std::make_shared<std::string>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "stop [deployment]";
  cmd->shortHelp = "Switch a deployment off";
  cmd->longHelp =
      "Tear down whatever is running under a deployment name.\n\n"
      "Its services and overlay network are removed and the revision goes back to\n"
      "`built` \u2014 the images stay in the registry, so `tess start` puts the same ones\n"
      "up again. Names resolve exactly as `tess start` resolves them.\n\n"
      "Stopping is never credit-gated: an empty balance refuses the next deploy\n"
      "and touches nothing already running.";
  cmd->args = maximumNArgs(1);
  cmd->flags().stringVar(app.get(), "app", 0, "", kAppHelp);
  cmd->run = [app](Command& self, const std::vector<std::string>& args) -> base::Result<void> {
    auto t = TESS_TRY(resolveToggle(self, *app, args));
    auto td = client::stop(self.context(), t.cl, t.app, t.deployment, globalOptions().org);
    if (!td) return base::fail(explainToggleFailure(td.error(), "stop", self.io().errFd));
    size_t n = td->revisions.size();
    std::string count = n == 1 ? "1 revision" : fmt::format("{} revisions", n);
    *self.io().out << fmt::format("Stopping {}/{} \u2014 {}\n", t.app, t.deployment, count) << std::flush;
    return {};
  };
  return cmd;
}

}  // namespace tess::cli
