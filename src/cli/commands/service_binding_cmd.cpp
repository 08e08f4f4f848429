// tess service bind, unbind, refresh, database-mode, destroy and restore: one call
// each, then one or two confirmation lines on standard output.
#include <fmt/format.h>

#include "cli/commands/resolve.h"
#include "cli/commands/service_cmd.h"
#include "base/text_format.h"
#include "cli/framework/environment.h"
#include "cli/framework/prompt.h"
#include "ui/safe_text.h"

namespace tess::cli {

namespace {


// What bind, unbind, refresh and database-mode are given: a service, an application
// through --app, and for some a deployment or a mode.
struct BindingOptions {
  // Left empty when --app is absent, so requireApp receives an unset value rather than an empty
  // string.
  std::optional<std::string> app;
  std::string service;     // the first argument
  std::string deployment;  // refresh: --deployment
  std::string mode;        // database-mode: the second argument
};

using BindingRun = base::Result<void> (*)(const base::Context&, const BindingOptions&, Environment&);

// A subcommand with --app into o, whose arguments fill o before run runs.
std::unique_ptr<Command> bindingCommand(Environment& env, const std::shared_ptr<BindingOptions>& o, BindingRun run) {
  // The flag and the run closure share o, so the parsed --app lands in the object that run later
  // reads.
  auto cmd = std::make_unique<Command>();
  cmd->flags().stringVar(&o->app, "app", 0, kAppFlagHelp);
  cmd->run = [o, &env, run](Command& self, const std::vector<std::string>& args) {
    // Each caller sets exactArgs(1) or exactArgs(2), so at least one argument is present here.
    o->service = args.at(0);
    // The mode is reset on every run, so a one-argument subcommand never keeps a mode from an
    // earlier run.
    o->mode = args.size() > 1 ? args[1] : "";
    return run(self.context(), *o, env);
  };
  return cmd;
}

base::Result<void> runBind(const base::Context& ctx, const BindingOptions& o, Environment& env) {
  // The client is built before the application is resolved, so a client failure is reported first
  // and no application lookup happens.
  auto cl = TESS_TRY(env.client());
  auto application = TESS_TRY(requireApp(env, o.app)).value;
  auto b = client::bindService(ctx, cl, o.service, application, env.options.org);
  // On failure the service error is explained first; withServiceNames then adds the known service
  // names only when the platform answered not found.
  if (!b)
    return base::fail(withServiceNames(ctx, env, cl, b.error(),
                                       explainServiceFailure(env, b.error(), "bind a managed service"), o.service));
  *env.io.out << ui::safeText(fmt::format("  \u2713 {} pinned for the next deployment of {}\n",
                                          joinedNames(b->injectedKeys), b->application))
              << std::flush;
  return {};
}

base::Result<void> runUnbind(const base::Context& ctx, const BindingOptions& o, Environment& env) {
  auto cl = TESS_TRY(env.client());
  auto application = TESS_TRY(requireApp(env, o.app)).value;
  auto u = client::unbindService(ctx, cl, o.service, application, env.options.org);
  // Unbind adds no name suggestions; only the explained failure is returned.
  if (!u) return base::fail(explainServiceFailure(env, u.error(), "unbind a managed service"));
  *env.io.out << ui::safeText(fmt::format("  \u2713 {} unbound from {} \u2014 its data is untouched\n", u->service,
                                          u->application))
              << std::flush;
  return {};
}

base::Result<void> runRefresh(const base::Context& ctx, const BindingOptions& o, Environment& env) {
  // This is checked before the client is built, so a missing --deployment fails without any
  // request.
  if (o.deployment.empty()) return base::failf("pass the deployment with --deployment");
  auto cl = TESS_TRY(env.client());
  auto application = TESS_TRY(requireApp(env, o.app)).value;
  auto r = client::refreshDatabaseCopy(ctx, cl, o.service, application, env.options.org, o.deployment);
  if (!r) return base::fail(explainServiceFailure(env, r.error(), "refresh a database copy"));
  *env.io.out << ui::safeText(fmt::format("  \u2713 a fresh copy of {} for {} is queued\n", r->service, r->deployment))
              << std::flush;
  return {};
}

base::Result<void> runDatabaseMode(const base::Context& ctx, const BindingOptions& o, Environment& env) {
  auto cl = TESS_TRY(env.client());
  auto application = TESS_TRY(requireApp(env, o.app)).value;
  // The platform judges the mode; a newer one may know more than these two.
  auto m = client::setBindingDatabaseMode(ctx, cl, o.service, application, env.options.org, o.mode);
  // The returned copiesDropped count is printed as the platform gives it, including zero.
  if (!m) return base::fail(explainServiceFailure(env, m.error(), "change the database mode"));
  *env.io.out << ui::safeText(fmt::format("  \u2713 {} on {} is now {} ({} copies dropped)\n", m->service,
                                          m->application, m->databaseMode, m->copiesDropped))
              << std::flush;
  return {};
}

struct DestroyOptions {
  bool force = false;
  std::string service;  // the argument
};

base::Result<void> runDestroy(const base::Context& ctx, const DestroyOptions& o, Environment& env) {
  auto cl = TESS_TRY(env.client());
  // Someone at a terminal is asked first; a script is not.
  if (env.interactive() && !env.options.yes) {
    auto yes = confirmDefaultNo(
        ctx, env,
        fmt::format("Destroy {}? Its data is dropped when the grace period ends.", o.service));
    // A failed prompt is passed on as its error, which is distinct from an answer of no.
    if (!yes) return base::fail(yes.error());
    // Declining is reported as a failure, so the exit status shows that nothing happened.
    if (!*yes) return base::failf("{} not destroyed: nothing was changed", base::quote(o.service));
  }
  // Destroy names only the service and the organization; no application is resolved.
  auto d = client::destroyService(ctx, cl, o.service, env.options.org, o.force);
  // The force hint is added to the explained error first, then names are suggested around it, so a
  // not-found answer can carry both.
  if (!d)
    return base::fail(withServiceNames(
        ctx, env, cl, d.error(),
        withForceHint(explainServiceFailure(env, d.error(), "destroy a managed service"), d.error(), o.force),
        o.service));
  auto& out = *env.io.out;
  // {:<20} pads the label to 20 columns so that it lines up with the "cut off" line below.
  out << ui::safeText(fmt::format("  \u2713 {:<20} {}\n", "retired", d->service));
  // The second line appears only when the platform reports applications that were still bound.
  if (!d->applications.empty())
    out << ui::safeText(fmt::format("  ! {:<20} {} \u2014 they lose it on their next deploy\n", "cut off",
                                    joinedNames(d->applications)));
  out << std::flush;
  return {};
}

struct RestoreOptions {
  std::string service;  // the argument
};

base::Result<void> runRestore(const base::Context& ctx, const RestoreOptions& o, Environment& env) {
  auto cl = TESS_TRY(env.client());
  auto r = client::restoreService(ctx, cl, o.service, env.options.org);
  if (!r)
    return base::fail(withServiceNames(ctx, env, cl, r.error(),
                                       explainServiceFailure(env, r.error(), "restore a managed service"), o.service,
                                       true));
  auto& out = *env.io.out;
  out << ui::safeText(fmt::format("  \u2713 {:<20} {}\n", "restored", r->slug));
  if (!r->applications.empty())
    out << ui::safeText(fmt::format(
        "  \u2713 {:<20} {} \u2014 each gets it back now, or on its next deploy if it deployed while it was retired\n",
        "bound", joinedNames(r->applications)));
  out << std::flush;
  return {};
}

}  // namespace

std::unique_ptr<Command> newServiceBindCmd(Environment& env) {
  // Each subcommand gets its own BindingOptions, so flags parsed for one never reach another.
  auto c = bindingCommand(env, std::make_shared<BindingOptions>(), runBind);
  c->use = "bind <name>";
  c->shortHelp = "Let an application use a service";
  c->longHelp =
      "Bind a managed service to an application.\n\n"
      "Nothing at the engine moves: this records a permission and the variable\n"
      "names it injects, and the application receives them on its **next** deploy.\n"
      "Both ends have to be in the same organization.\n\n"
      "The application comes from --app, then `app:` in .tess.yml, then the\n"
      "directory name \u2014 the same ladder `tess start` and `tess stop` use.";
  c->args = exactArgs(1);
  return c;
}

std::unique_ptr<Command> newServiceUnbindCmd(Environment& env) {
  auto c = bindingCommand(env, std::make_shared<BindingOptions>(), runUnbind);
  c->use = "unbind <name>";
  c->shortHelp = "Withdraw an application's use of a service";
  c->longHelp =
      "Unbind a managed service from an application.\n\n"
      "This touches no data. The database, its contents and its credential are\n"
      "the organization's and are untouched; what goes is the permission and the\n"
      "variables that came with it, from the application's next deploy onwards.";
  c->args = exactArgs(1);
  return c;
}

std::unique_ptr<Command> newServiceRefreshCmd(Environment& env) {
  // Refresh keeps o so that its extra --deployment flag can write into the same object that run
  // reads.
  auto o = std::make_shared<BindingOptions>();
  auto c = bindingCommand(env, o, runRefresh);
  c->use = "refresh <name>";
  c->shortHelp = "Make a fresh database copy for one deployment";
  c->longHelp =
      "Drop the copy of a database that one branch deployment reads, and make a fresh\n"
      "copy from the main database.\n\n"
      "The work runs on the platform, so this answers once it is queued. Pass the\n"
      "deployment name with --deployment.";
  c->args = exactArgs(1);
  // Only refresh registers --deployment; the other binding subcommands leave the field empty.
  c->flags().stringVar(&o->deployment, "deployment", 0, "", "the deployment whose copy to refresh");
  return c;
}

std::unique_ptr<Command> newServiceDatabaseModeCmd(Environment& env) {
  // With exactArgs(2), bindingCommand sets the second argument as the mode.
  auto c = bindingCommand(env, std::make_shared<BindingOptions>(), runDatabaseMode);
  c->use = "database-mode <name> <branch_copies|shared>";
  c->shortHelp = "Choose whether each branch deployment gets its own database copy";
  c->longHelp =
      "Set what a binding does for a branch deployment.\n\n"
      "branch_copies gives each branch deployment a copy of the main database.\n"
      "shared has every deployment read the one database. Switching to shared\n"
      "drops every copy.";
  c->args = exactArgs(2);
  return c;
}

std::unique_ptr<Command> newServiceDestroyCmd(Environment& env) {
  auto o = std::make_shared<DestroyOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "destroy <name>";
  cmd->shortHelp = "Retire a database or bucket";
  cmd->longHelp =
      "Retire a managed service.\n\n"
      "The role is locked and the service disappears now; the data is dropped\n"
      "after the platform's grace period, so destroying the wrong database is\n"
      "survivable for days rather than milliseconds.\n\n"
      "A service applications are still bound to is refused: retiring it cuts them\n"
      "off from their database. --force says to do it anyway.";
  cmd->args = exactArgs(1);
  cmd->flags().boolVar(&o->force, "force", 0, false, "retire it even though applications are still bound to it");
  // The service is set from the argument on every run, before runDestroy reads o.
  cmd->run = [o, &env](Command& self, const std::vector<std::string>& args) {
    o->service = args[0];
    return runDestroy(self.context(), *o, env);
  };
  return cmd;
}

std::unique_ptr<Command> newServiceRestoreCmd(Environment& env) {
  auto o = std::make_shared<RestoreOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "restore <name>";
  cmd->shortHelp = "Bring back a retired database or bucket";
  cmd->longHelp =
      "Restore a managed service that `tess service destroy` retired.\n\n"
      "This works until the grace period ends. `tess service list --retired` shows\n"
      "how many days each one has left. The role is unlocked and the service is\n"
      "available again, with its data and its bindings as they were.\n\n"
      "A bound application gets the service back at once. One that deployed while\n"
      "the service was retired gets it back on its next deploy.\n\n"
      "The platform refuses when a live service already has the name, and when\n"
      "the service was still being created at the time it was retired.";
  cmd->args = exactArgs(1);
  // The service name is taken from the argument on each run; restore has no flags of its own.
  cmd->run = [o, &env](Command& self, const std::vector<std::string>& args) {
    o->service = args[0];
    return runRestore(self.context(), *o, env);
  };
  return cmd;
}

}  // namespace tess::cli
