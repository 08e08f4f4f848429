// tess service bind, unbind, refresh, database-mode, destroy and restore: one call
// each, then one or two confirmation lines on standard output.
#include <fmt/format.h>

#include "cli/commands/options.h"
#include "cli/commands/service_cmd.h"

namespace tess::cli {

namespace {

constexpr const char* kAppFlagHelp = "application slug (default: `app:` in .tess.yml, else the directory name)";

// A subcommand that names an application through --app.
struct AppCommand {
  std::unique_ptr<Command> cmd = std::make_unique<Command>();
  std::shared_ptr<std::string> app = std::make_shared<std::string>();

  AppCommand() { cmd->flags().stringVar(app.get(), "app", 0, "", kAppFlagHelp); }
};

}  // namespace

std::unique_ptr<Command> newServiceBindCmd() {
  AppCommand c;
  c.cmd->use = "bind <name>";
  c.cmd->shortHelp = "Let an application use a service";
  c.cmd->longHelp =
      "Bind a managed service to an application.\n\n"
      "Nothing at the engine moves: this records a permission and the variable\n"
      "names it injects, and the application receives them on its **next** deploy.\n"
      "Both ends have to be in the same organization.\n\n"
      "The application comes from --app, then `app:` in .tess.yml, then the\n"
      "directory name \u2014 the same ladder `tess start` and `tess stop` use.";
  c.cmd->args = exactArgs(1);
  c.cmd->run = [app = c.app](Command& self, const std::vector<std::string>& args) -> base::Result<void> {
    auto cl = TESS_TRY(serviceClient());
    auto application = TESS_TRY(serviceApp(self, *app));
    auto b = client::bindService(self.context(), cl, args[0], application, globalOptions().org);
    if (!b) return base::fail(explainServiceFailure(b.error(), "bind a managed service", self.io().errFd));
    *self.io().out << fmt::format("  \u2713 {} pinned for the next deployment of {}\n", joinedNames(b->injectedKeys),
                                  b->application)
                   << std::flush;
    return {};
  };
  return std::move(c.cmd);
}

std::unique_ptr<Command> newServiceUnbindCmd() {
  AppCommand c;
  c.cmd->use = "unbind <name>";
  c.cmd->shortHelp = "Withdraw an application's use of a service";
  c.cmd->longHelp =
      "Unbind a managed service from an application.\n\n"
      "This touches no data. The database, its contents and its credential are\n"
      "the organization's and are untouched; what goes is the permission and the\n"
      "variables that came with it, from the application's next deploy onwards.";
  c.cmd->args = exactArgs(1);
  c.cmd->run = [app = c.app](Command& self, const std::vector<std::string>& args) -> base::Result<void> {
    auto cl = TESS_TRY(serviceClient());
    auto application = TESS_TRY(serviceApp(self, *app));
    auto u = client::unbindService(self.context(), cl, args[0], application, globalOptions().org);
    if (!u) return base::fail(explainServiceFailure(u.error(), "unbind a managed service", self.io().errFd));
    *self.io().out << fmt::format("  \u2713 {} unbound from {} \u2014 its data is untouched\n", u->service,
                                  u->application)
                   << std::flush;
    return {};
  };
  return std::move(c.cmd);
}

std::unique_ptr<Command> newServiceRefreshCmd() {
  AppCommand c;
  auto deployment = std::make_shared<std::string>();
  c.cmd->use = "refresh <name>";
  c.cmd->shortHelp = "Make a fresh database copy for one deployment";
  c.cmd->longHelp =
      "Drop the copy of a database that one branch deployment reads, and make a fresh\n"
      "copy from the main database.\n\n"
      "The work runs on the platform, so this answers once it is queued. Pass the\n"
      "deployment name with --deployment.";
  c.cmd->args = exactArgs(1);
  c.cmd->flags().stringVar(deployment.get(), "deployment", 0, "", "the deployment whose copy to refresh");
  c.cmd->run = [app = c.app, deployment](Command& self, const std::vector<std::string>& args) -> base::Result<void> {
    if (deployment->empty()) return base::failf("pass the deployment with --deployment");
    auto cl = TESS_TRY(serviceClient());
    auto application = TESS_TRY(serviceApp(self, *app));
    auto r = client::refreshDatabaseCopy(self.context(), cl, args[0], application, globalOptions().org, *deployment);
    if (!r) return base::fail(explainServiceFailure(r.error(), "refresh a database copy", self.io().errFd));
    *self.io().out << fmt::format("  \u2713 a fresh copy of {} for {} is queued\n", r->service, r->deployment)
                   << std::flush;
    return {};
  };
  return std::move(c.cmd);
}

std::unique_ptr<Command> newServiceDatabaseModeCmd() {
  AppCommand c;
  c.cmd->use = "database-mode <name> <branch_copies|shared>";
  c.cmd->shortHelp = "Choose whether each branch deployment gets its own database copy";
  c.cmd->longHelp =
      "Set what a binding does for a branch deployment.\n\n"
      "branch_copies gives each branch deployment a copy of the main database.\n"
      "shared has every deployment read the one database. Switching to shared\n"
      "drops every copy.";
  c.cmd->args = exactArgs(2);
  c.cmd->run = [app = c.app](Command& self, const std::vector<std::string>& args) -> base::Result<void> {
    auto cl = TESS_TRY(serviceClient());
    auto application = TESS_TRY(serviceApp(self, *app));
    // The platform judges the mode; a newer one may know more than these two.
    auto m = client::setBindingDatabaseMode(self.context(), cl, args[0], application, globalOptions().org, args[1]);
    if (!m) return base::fail(explainServiceFailure(m.error(), "change the database mode", self.io().errFd));
    *self.io().out << fmt::format("  \u2713 {} on {} is now {} ({} copies dropped)\n", m->service, m->application,
                                  m->databaseMode, m->copiesDropped)
                   << std::flush;
    return {};
  };
  return std::move(c.cmd);
}

std::unique_ptr<Command> newServiceDestroyCmd() {
  auto force = std::make_shared<bool>(false);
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
  cmd->flags().boolVar(force.get(), "force", 0, false, "retire it even though applications are still bound to it");
  cmd->run = [force](Command& self, const std::vector<std::string>& args) -> base::Result<void> {
    auto cl = TESS_TRY(serviceClient());
    auto d = client::destroyService(self.context(), cl, args[0], globalOptions().org, *force);
    if (!d)
      return base::fail(
          withForceHint(explainServiceFailure(d.error(), "destroy a managed service", self.io().errFd), d.error()));
    auto& out = *self.io().out;
    out << fmt::format("  \u2713 {:<20} {}\n", "retired", d->service);
    if (!d->applications.empty())
      out << fmt::format("  ! {:<20} {} \u2014 they lose it on their next deploy\n", "cut off", joinedNames(d->applications));
    out << std::flush;
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newServiceRestoreCmd() {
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
  cmd->run = [](Command& self, const std::vector<std::string>& args) -> base::Result<void> {
    auto cl = TESS_TRY(serviceClient());
    auto r = client::restoreService(self.context(), cl, args[0], globalOptions().org);
    if (!r) return base::fail(explainServiceFailure(r.error(), "restore a managed service", self.io().errFd));
    auto& out = *self.io().out;
    out << fmt::format("  \u2713 {:<20} {}\n", "restored", r->slug);
    if (!r->applications.empty())
      out << fmt::format(
          "  \u2713 {:<20} {} \u2014 each gets it back now, or on its next deploy if it deployed while it was retired\n",
          "bound", joinedNames(r->applications));
    out << std::flush;
    return {};
  };
  return cmd;
}

}  // namespace tess::cli
