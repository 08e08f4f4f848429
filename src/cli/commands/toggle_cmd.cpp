/*
 * Implements `tess start` and `tess stop`. Both go through resolveToggle to get the application,
 * the deployment and a client. start then activates the newest ready revision and, unless
 * detached, follows it like a deploy. stop first asks a person at a terminal, using the
 * application's deployment list to refuse unknown names or skip ones already down, then tears the
 * deployment down. Platform failures pass through explainToggleFailure, and a not-found answer
 * also gets the deployment names added by withDeploymentNames. Each command's options live in a
 * shared_ptr: the flags write through raw pointers into it, and the run lambda's copy keeps it
 * alive.
 */
#include "cli/commands/toggle_cmd.h"

#include <fmt/format.h>

#include "base/text_format.h"
#include "cli/commands/commands.h"
#include "cli/commands/dollars.h"
#include "cli/commands/known_names.h"
#include "cli/commands/resolve.h"
#include "cli/follow/follow.h"
#include "cli/framework/environment.h"
#include "cli/framework/prompt.h"
#include "tessclient/client/applications.h"
#include "tessclient/client/deployment_control.h"
#include "ui/safe_text.h"

namespace tess::cli {

namespace {

// Filled by flag parsing; deployment is set from the first positional argument inside run, just
// before runStart.
struct StartOptions {
  std::optional<std::string> app;
  std::optional<std::string> deployment;  // the argument
  bool detach = false;
  bool buildLogs = false;
  bool browser = false;
  bool json = false;
};

struct StopOptions {
  std::optional<std::string> app;
  std::optional<std::string> deployment;  // the argument
};

// maximumNArgs(1) allows at most one argument. None gives nullopt, so resolveDeployment falls back
// to the project file or the branch.
std::optional<std::string> firstArg(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  return args[0];
}

// A deployment the platform does not know: the ones it does.
base::Error withDeploymentNames(const base::Context& ctx, const Environment& env, const ToggleTarget& t,
                                const base::Error& returned, const base::Error& explained) {
  // Decided on the error the call returned, so only a not-found costs the extra request that lists
  // deployment names. Every other failure keeps the explained wording.
  if (!platformNotFound(returned)) return explained;
  return withKnownNames(explained, fmt::format("deployments of {}", t.app), t.deployment,
                        deploymentNames(ctx, t.cl, t.app, env.options.org));
}

base::Result<void> runStart(const base::Context& ctx, const StartOptions& o, Environment& env, RunReport& report) {
  // Resolution happens before any report field is set, so a resolution failure leaves the JSON
  // report empty.
  auto t = TESS_TRY(resolveToggle(env, o.app, o.deployment));
  report.application = t.app;
  report.deployment = t.deployment;
  auto a = client::activate(ctx, t.cl, t.app, t.deployment, env.options.org);
  // The refusal is worded first and then, if the platform did not find the deployment, the known
  // names are appended to that wording.
  if (!a) return base::fail(withDeploymentNames(ctx, env, t, a.error(), explainToggleFailure(env, a.error(), "start")));
  *env.io.out << ui::safeText(fmt::format("Starting {}/{} \u2014 revision #{}\n", t.app, t.deployment, a->sequence))
              << std::flush;
  // The activation answer is repacked as the upload::Deployment that followDeployment tracks,
  // carrying the status as text.
  upload::Deployment dep{.id = a->id, .sequence = a->sequence, .status = a->status.str()};
  report.revisionID = a->id;
  report.sequence = a->sequence;
  report.status = a->status.str();
  // --detach returns only after the report holds the revision, so `--json --detach` still prints
  // the accepted revision.
  if (o.detach) return {};
  // No interrupt question, no health wait, and a superseded revision fails.
  return followDeployment(ctx, env, t.cl, t.app, dep, FollowOptions{.logs = o.buildLogs, .browser = o.browser, .report = &report});
}

// A deployment counts as up when its running flag is set or its status is pending, building,
// deploying or running. Any other status is treated as already stopped.
bool upOrComingUp(const client::Deployment& d) {
  const auto& s = d.status;
  return d.running || s == client::StatusPending || s == client::StatusBuilding || s == client::StatusDeploying ||
         s == client::StatusRunning;
}

// The command that puts a stopped deployment back up, naming what the user named.
std::string startCommand(const StopOptions& o, const ToggleTarget& t) {
  // Only what the user named is repeated: `tess stop --app shop` gives "tess start --app shop",
  // leaving the deployment to resolve by the same fallbacks again.
  std::string cmd = "tess start";
  if (o.app) cmd += " --app " + t.app;
  if (o.deployment) cmd += " " + t.deployment;
  return cmd;
}

base::Result<void> runStop(const base::Context& ctx, const StopOptions& o, Environment& env) {
  auto t = TESS_TRY(resolveToggle(env, o.app, o.deployment));
  auto& out = *env.io.out;
  const std::string name = t.app + "/" + t.deployment;
  // Someone at a terminal is asked first, with what goes down; a script is not.
  if (env.interactive() && !env.options.yes) {
    std::string what;
    // If the application cannot be fetched, the question is still asked, only without the revision
    // detail.
    if (auto app = client::getApplication(ctx, t.cl, t.app, env.options.org)) {
      // Nothing to ask about a name the application does not have.
      if (!app->deployments.empty() && !app->hasDeployment(t.deployment))
        return base::fail(withKnownNames(
            base::errorf("{} has no deployment {}", base::quote(t.app), base::quote(t.deployment)),
            fmt::format("deployments of {}", t.app), t.deployment, app->deploymentNames()));
      for (const auto& d : app->deployments) {
        if (d.name != t.deployment) continue;
        // Returns before asking and before calling stop, so nothing is sent for a deployment that
        // is already down.
        if (!upOrComingUp(d)) {
          out << ui::safeText(fmt::format("{} is already stopped\n", name)) << std::flush;
          return {};
        }
        // Starts with a space so that it follows "Stop x?" directly.
        what = fmt::format(" Revision #{} ({}) goes down.", d.sequence, d.status.str());
      }
    }
    auto yes = confirmDefaultNo(ctx, env, fmt::format("Stop {}?{}", name, what));
    // A failed prompt, such as a cancelled one, is kept apart from a plain "no".
    if (!yes) return base::fail(yes.error());
    // Declining is returned as an error so that the command exits as a failure even though nothing
    // changed.
    if (!*yes) return base::failf("{} not stopped: nothing was changed", base::quote(name));
  }
  auto td = client::stop(ctx, t.cl, t.app, t.deployment, env.options.org);
  if (!td)
    return base::fail(withDeploymentNames(ctx, env, t, td.error(), explainToggleFailure(env, td.error(), "stop")));
  // Zero revisions torn down is the only "already stopped" signal a script run gets, since it
  // skipped the pre-check.
  size_t n = td->revisions.size();
  if (n == 0) {
    out << ui::safeText(fmt::format("{} is already stopped\n", name)) << std::flush;
    return {};
  }
  // Example: 3 revisions give "Stopping shop/main — 3 revisions".
  std::string count = n == 1 ? "1 revision" : fmt::format("{} revisions", n);
  out << ui::safeText(fmt::format("Stopping {} \u2014 {}\n", name, count));
  out << ui::safeText(fmt::format("Stopped {}: `{}` puts it back up\n", name, startCommand(o, t))) << std::flush;
  return {};
}

}  // namespace

// The deployment falls back from the argument to resolveDeployment's project-file or branch value.
// An empty result fails before any client is made.
base::Result<ToggleTarget> resolveToggle(Environment& env, const std::optional<std::string>& appFlag,
                                         const std::optional<std::string>& deploymentArg) {
  auto app = TESS_TRY(requireApp(env, appFlag));
  std::string deployment = resolveDeployment(env, deploymentArg).value;
  if (deployment.empty())
    return base::failf("no deployment: name one, set `deployment:` in .tess.yml, or run on a branch");
  auto cl = TESS_TRY(env.client());
  return ToggleTarget{app.value, deployment, std::move(cl)};
}

// The order matters: the top-up refusal comes first, whatever the status. An unexplained 404 is
// read as a platform without this API, and 'word' fills the sentence twice, as in "… `tess stop`
// needs a newer platform". A 409 with organizations asks for --org. Other 409, 403 and 404 answers
// use the platform's message. The original is kept as the cause, so find<APIError> still reaches
// it, and any other error is returned unchanged.
base::Error explainToggleFailure(const Environment& env, const base::Error& err, const std::string& word) {
  auto* api = err.find<client::APIError>();
  if (!api) return err;
  if (api->needsTopUp()) return topUpRefusal(env, err, *api);
  if (api->status == 404 && !api->explained)
    return base::Error::withCause(fmt::format("{} cannot switch a deployment {} \u2014 `tess {}` needs a newer platform",
                                              env.options.endpoint, word, word),
                                  err);
  if (api->status == 409 && !api->organizations.empty())
    return base::Error::withCause(
        fmt::format("{}\nPass --org with one of: {}", api->error(), base::plainList(api->organizations)), err);
  if (api->status == 409 || api->status == 403 || api->status == 404)
    return base::Error::withCause(api->error(), err);
  return err;
}

// The flag variables point into *o, and the run lambda's copy of the shared_ptr keeps them valid
// for as long as the command lives.
std::unique_ptr<Command> newStartCmd(Environment& env) {
  auto o = std::make_shared<StartOptions>();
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
      "running or failed. --detach stops as soon as it is accepted.\n\n"
      "--json prints the object that `tess deploy --json` prints (see its help).";
  cmd->args = maximumNArgs(1);
  cmd->flags().stringVar(&o->app, "app", 0, kAppFlagHelp);
  cmd->flags().boolVar(&o->detach, "detach", 'd', false, "return as soon as the platform accepts it, without watching");
  cmd->flags().boolVar(&o->buildLogs, "build-logs", 0, false, "print build output while watching");
  cmd->flags().boolVar(&o->browser, "browser", 0, false, "open the failure page in a browser if it lands badly");
  cmd->flags().boolVar(&o->json, "json", 0, false,
                       "print the progress on standard error and one JSON object on standard output at the end, as "
                       "tess deploy --json does");
  cmd->run = [o, &env](Command& self, const std::vector<std::string>& args) {
    o->deployment = firstArg(args);
    // Without --json the report is filled and thrown away; runWithReport is what prints it.
    if (!o->json) {
      RunReport unused;
      return runStart(self.context(), *o, env, unused);
    }
    return runWithReport(self.context(), env,
                         [&](RunReport& report) { return runStart(self.context(), *o, env, report); });
  };
  return cmd;
}

// stop takes only --app; the confirmation skip comes from the global --yes in env.options.
std::unique_ptr<Command> newStopCmd(Environment& env) {
  auto o = std::make_shared<StopOptions>();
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
  cmd->flags().stringVar(&o->app, "app", 0, kAppFlagHelp);
  cmd->run = [o, &env](Command& self, const std::vector<std::string>& args) {
    o->deployment = firstArg(args);
    return runStop(self.context(), *o, env);
  };
  return cmd;
}

}  // namespace tess::cli
