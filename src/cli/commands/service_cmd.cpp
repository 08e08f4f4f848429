// tess service: managed databases and buckets. This file holds the group, what its
// subcommands share, and the inventory subcommands (create, list, show, engines);
// binding and retirement live in service_binding_cmd.cpp.
#include "cli/commands/service_cmd.h"

#include <fmt/format.h>

#include "base/column_writer.h"
#include "base/rfc3339.h"
#include "base/text_format.h"
#include "cli/commands/commands.h"
#include "cli/commands/dollars.h"
#include "cli/framework/json_output.h"
#include "cli/commands/options.h"
#include "cli/commands/resolve.h"
#include "ui/link.h"

namespace tess::cli {

namespace {

constexpr const char* kDeprecatedNote = "deprecated \u2014 past end of life, plan your migration";

std::unique_ptr<Command> newServiceCreateCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->use = "create [engine] <name>";
  cmd->shortHelp = "Create a database or bucket";
  cmd->longHelp =
      "Ask for a managed database or bucket.\n\n"
      "The engine reads as <kind>:<version> exactly as the catalogue names it \u2014\n"
      "`postgres:17`, `mysql:8.0`. Leave it out and you get this release's default\n"
      "choice; `tess service engines` lists them all.\n\n"
      "--org names the organization when you belong to more than one that could\n"
      "hold it. Creating is credit-gated: an empty balance refuses, and says where\n"
      "to top it up.\n\n"
      "An engine past its end of life is created and flagged rather than refused \u2014\n"
      "applications pinned to one have to live somewhere \u2014 so watch for the `!`.";
  cmd->args = rangeArgs(1, 2);
  cmd->run = [](Command& self, const std::vector<std::string>& args) -> base::Result<void> {
    auto cl = TESS_TRY(serviceClient());
    std::string engine = args.size() == 2 ? args[0] : "";
    const std::string& name = args.back();
    auto created = client::createService(self.context(), cl, name, engine, globalOptions().org);
    if (!created) return base::fail(explainServiceFailure(created.error(), "create a managed service", self.io().errFd));
    auto& out = *self.io().out;
    if (!created->warning.empty()) out << fmt::format("  ! {:<20} {}\n", created->engine, kDeprecatedNote);
    out << fmt::format("  \u2713 {:<20} {}/{} \u00b7 {}\n", "created", created->organization, created->slug,
                       created->engine)
        << std::flush;
    return {};
  };
  return cmd;
}

base::Result<void> listRetiredServices(Command& self, const client::Client& cl, bool json) {
  const std::string& endpoint = globalOptions().endpoint;
  auto retired = client::retiredServices(self.context(), cl, globalOptions().org);
  if (!retired) {
    if (retired.error().is(client::errRetiredListingUnsupported))
      return base::fail(base::Error::withCause(
          fmt::format("{} cannot list retired services \u2014 `tess service list --retired` needs a newer platform",
                      endpoint),
          retired.error()));
    return base::fail(explainServiceFailure(retired.error(), "list retired managed services", self.io().errFd));
  }
  auto& out = *self.io().out;
  if (json) {
    printJSON(out, *retired);
    return {};
  }
  if (retired->empty()) {
    out << fmt::format("No retired managed services on {}\n", endpoint) << std::flush;
    return {};
  }
  auto now = base::systemClock().wallNow();
  base::ColumnWriter w(out, 0, 2);
  for (auto& s : *retired)
    w.write(fmt::format("{}/{}\t{}\t{}\t{}\n", s.organization, s.slug, s.engine, daysLeft(s.restorableUntil, now),
                        boundTo(s.applications)));
  w.flush();
  out.flush();
  return {};
}

std::unique_ptr<Command> newServiceListCmd() {
  struct ListOptions {
    bool retired = false;
    bool json = false;
  };
  auto o = std::make_shared<ListOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "list";
  cmd->aliases = {"ls"};
  cmd->shortHelp = "List your databases and buckets";
  cmd->longHelp =
      "Print every managed service in your organizations, with what each is\n"
      "bound to. --org narrows it to one.\n\n"
      "--retired lists the destroyed services that `tess service restore` can still\n"
      "bring back, with the days left before the platform drops their data.";
  cmd->args = noArgs();
  cmd->flags().boolVar(&o->retired, "retired", 0, false, "list destroyed services that can still be restored");
  addJSONFlag(*cmd, &o->json);
  cmd->run = [o](Command& self, const std::vector<std::string>&) -> base::Result<void> {
    auto cl = TESS_TRY(serviceClient());
    if (o->retired) return listRetiredServices(self, cl, o->json);
    auto services = client::listServices(self.context(), cl, cl.base() + "/cli/services", globalOptions().org);
    if (!services) return base::fail(explainServiceFailure(services.error(), "list managed services", self.io().errFd));
    auto& out = *self.io().out;
    if (o->json) {
      printJSON(out, *services);
      return {};
    }
    if (services->empty()) {
      out << fmt::format("No managed services on {}\n", globalOptions().endpoint) << std::flush;
      return {};
    }
    printServices(out, *services);
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newServiceShowCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->use = "show <name>";
  cmd->shortHelp = "Show one database or bucket";
  cmd->longHelp =
      "Print one managed service: its engine, its state, and which applications\n"
      "are bound to it.\n\n"
      "A name two of your organizations both use needs --org to say which.";
  cmd->args = exactArgs(1);
  auto json = std::make_shared<bool>(false);
  addJSONFlag(*cmd, json.get());
  cmd->run = [json](Command& self, const std::vector<std::string>& args) -> base::Result<void> {
    auto cl = TESS_TRY(serviceClient());
    auto svc = client::getService(self.context(), cl, args[0], globalOptions().org);
    if (!svc) return base::fail(explainServiceFailure(svc.error(), "show a managed service", self.io().errFd));
    auto& out = *self.io().out;
    if (*json) {
      printJSON(out, *svc);
      return {};
    }
    printServices(out, {*svc});
    if (!svc->failureReason.empty()) out << fmt::format("Why it failed: {}\n", svc->failureReason) << std::flush;
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newServiceEnginesCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->use = "engines";
  cmd->shortHelp = "List the engines this platform offers";
  cmd->longHelp =
      "Print the catalogue `tess service create` will accept, and where each entry\n"
      "sits in its life. An entry past its upstream end of life is marked.";
  cmd->args = noArgs();
  auto json = std::make_shared<bool>(false);
  addJSONFlag(*cmd, json.get());
  cmd->run = [json](Command& self, const std::vector<std::string>&) -> base::Result<void> {
    auto cl = TESS_TRY(serviceClient());
    auto engines = client::serviceEngines(self.context(), cl);
    if (!engines) return base::fail(explainServiceFailure(engines.error(), "list the engine catalogue", self.io().errFd));
    auto& out = *self.io().out;
    if (*json) {
      printJSON(out, *engines);
      return {};
    }
    base::ColumnWriter w(out, 0, 2);
    for (auto& e : *engines)
      w.write(fmt::format("{}\t{}\n", e.name, e.deprecated ? kDeprecatedNote : e.isDefault ? "default" : ""));
    w.flush();
    out.flush();
    return {};
  };
  return cmd;
}

}  // namespace

base::Result<client::Client> serviceClient() {
  auto token = resolveToken();
  if (token.value.empty()) return base::fail(base::Error(kNoTokenMessage));
  return client::Client(globalOptions().endpoint, token.value);
}

base::Result<std::string> serviceApp(Command& cmd, const std::string& appFlag) {
  auto app = resolveApp(cmd, appFlag);
  if (app.value.empty())
    return base::failf("no application: pass --app <slug>, set `app:` in .tess.yml, or run inside a named directory");
  return app.value;
}

base::Error explainServiceFailure(const base::Error& err, std::string_view action, int errFd) {
  auto* api = err.find<client::APIError>();
  if (!api) return err;
  if (api->needsTopUp()) {
    std::string balance = balanceOrUnknown(api->balanceCents);
    return base::Error::withCause(fmt::format("{}\nBalance: {}. Top up at {}", api->error(), balance,
                                              ui::linkTo(errFd, api->billingUrl, api->billingUrl)),
                                  err);
  }
  if (api->status == 404 && !api->explained)
    return base::Error::withCause(
        fmt::format("{} cannot {} \u2014 `tess service` needs a newer platform", globalOptions().endpoint, action), err);
  if (!api->organizations.empty())
    return base::Error::withCause(
        fmt::format("{}\nPass --org with one of: {}", api->error(), base::plainList(api->organizations)), err);
  if (api->status >= 400 && api->status <= 599 && api->explained) return base::Error::withCause(api->message, err);
  return err;
}

base::Error withForceHint(const base::Error& explained, const base::Error& returned) {
  auto* api = returned.find<client::APIError>();
  if (!api || api->status != 409) return explained;
  return base::Error::withCause(explained.text() + "\nPass --force to retire it anyway", explained);
}

std::string joinedNames(const std::vector<std::string>& names) {
  std::string joined;
  for (auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
  return joined;
}

std::string boundTo(const std::vector<std::string>& applications) {
  return applications.empty() ? "unbound" : joinedNames(applications);
}

void printServices(std::ostream& out, const std::vector<client::Service>& services) {
  base::ColumnWriter w(out, 0, 2);
  for (auto& s : services)
    w.write(fmt::format("{}/{}\t{}\t{}\t{}\n", s.organization, s.slug, s.engine, s.state, boundTo(s.applications)));
  w.flush();
  out.flush();
}

std::string daysLeft(const std::optional<std::string>& restorableUntil, base::WallTime now) {
  auto until = restorableUntil ? base::parseRFC3339(*restorableUntil) : std::nullopt;
  if (!until) return "grace period unknown";
  auto d = *until - now;
  if (d <= decltype(d)::zero()) return "grace period over";
  auto n = std::chrono::duration_cast<std::chrono::hours>(d).count() / 24;
  if (n == 0) return "under a day left";
  if (n == 1) return "1 day left";
  return fmt::format("{} days left", n);
}

std::unique_ptr<Command> newServiceCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->use = "service";
  cmd->shortHelp = "Manage databases and buckets";
  cmd->longHelp =
      "Create and bind managed databases and buckets.\n\n"
      "A managed service belongs to an organization and is *bound* to applications\n"
      "rather than owned by one, so one database can back a web app and its worker,\n"
      "and an application can be rebuilt without putting anybody's data at risk.\n\n"
      "Binding records a permission: the application receives the connection\n"
      "variables on its next deploy, and unbinding takes them away again without\n"
      "touching the data. Destroying is the verb that touches data, and it says so.\n"
      "A destroyed service can be restored until its grace period ends.";
  cmd->args = noArgs();
  cmd->addCommand(newServiceCreateCmd());
  cmd->addCommand(newServiceListCmd());
  cmd->addCommand(newServiceShowCmd());
  cmd->addCommand(newServiceBindCmd());
  cmd->addCommand(newServiceUnbindCmd());
  cmd->addCommand(newServiceRefreshCmd());
  cmd->addCommand(newServiceDatabaseModeCmd());
  cmd->addCommand(newServiceDestroyCmd());
  cmd->addCommand(newServiceRestoreCmd());
  cmd->addCommand(newServiceEnginesCmd());
  return cmd;
}

}  // namespace tess::cli
