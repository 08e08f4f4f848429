// tess service: managed databases and buckets. This file holds the group, what its
// subcommands share, and the inventory subcommands (create, list, show, engines);
// binding and retirement live in service_binding_cmd.cpp.
#include "cli/commands/service_cmd.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/column_writer.h"
#include "base/rfc3339.h"
#include "base/text_format.h"
#include "cli/commands/commands.h"
#include "cli/commands/dollars.h"
#include "cli/commands/known_names.h"
#include "cli/framework/environment.h"
#include "cli/framework/json_output.h"
#include "ui/safe_text.h"

namespace tess::cli {

namespace {

// The same note marks a deprecated engine in create's warning line and in the engines listing.
constexpr const char* kDeprecatedNote = "deprecated \u2014 past end of life, plan your migration";

struct CreateOptions {
  std::string engine;  // the first of two arguments; empty for the default
  std::string name;    // the last argument
};

// The engine, when `word` names one: itself (kind:version), or the catalogue's entry
// of that kind ("redis" for redis:7); else "".
std::string engineNamed(const std::string& word, const std::vector<std::string>& catalogue) {
  // A word containing ":" is returned unchanged, even one absent from the catalogue. Otherwise the
  // first catalogue entry of that kind wins: with {"postgres:17", "redis:7"}, "redis" gives
  // "redis:7", while "postgresql:1" would not match "postgres".
  if (word.find(':') != std::string::npos) return word;
  for (const auto& e : catalogue)
    if (e.starts_with(word + ":")) return e;
  return "";
}

base::Result<void> runCreate(const base::Context& ctx, const CreateOptions& o, Environment& env, const Command& self) {
  auto cl = TESS_TRY(env.client());
  // The usage line is appended to the argument errors below, so the user sees the expected order.
  std::string usage = "\nUsage: " + self.usageLine();
  // A name never holds ":", an engine always does: the two were swapped, or the
  // name left out.
  if (o.name.find(':') != std::string::npos) {
    // With `create postgres:17` the single argument lands in name and engine is empty; with
    // `create mydb postgres:17` the two are reversed.
    if (o.engine.empty())
      return base::failf("{} is an engine: name the service too, after it \u2014 `tess service create {} <name>`{}",
                         base::quote(o.name), o.name, usage);
    return base::failf("{} is an engine and {} the name: the engine comes first \u2014 `tess service create {} {}`{}",
                       base::quote(o.name), base::quote(o.engine), o.name, o.engine, usage);
  }
  auto created = client::createService(ctx, cl, o.name, o.engine, env.options.org);
  if (!created) {
    base::Error explained = explainServiceFailure(env, created.error(), "create a managed service");
    const auto* api = created.error().find<client::APIError>();
    // Only a 400 for an explicitly named engine gets the catalogue treatment; any other failure
    // returns the explanation as it is.
    if (o.engine.empty() || !api || api->status != 400) return base::fail(explained);
    // This is a second request, made only on this failure path.
    auto catalogue = engineNames(ctx, cl);
    // An engine that is in the catalogue means the 400 concerned something else, so the plain
    // explanation stands.
    if (std::find(catalogue.begin(), catalogue.end(), o.engine) != catalogue.end()) return base::fail(explained);
    // With `create mydb redis`, "mydb" is not an engine but "redis" names redis:7, so the hint
    // reads `tess service create redis:7 mydb`.
    if (std::string swapped = engineNamed(o.name, catalogue); !swapped.empty())
      return base::fail(base::Error::withCause(
          fmt::format("{}\n{} names an engine: the engine comes first \u2014 `tess service create {} {}`{}",
                      explained.text(), base::quote(o.name), swapped, o.engine, usage),
          explained));
    // Otherwise the unknown engine is reported together with the catalogue's names.
    return base::fail(withKnownNames(explained, "engines", o.engine, catalogue));
  }
  auto& out = *env.io.out;
  // Any non-empty warning prints the fixed deprecation note, not the warning text the platform
  // sent.
  if (!created->warning.empty()) out << ui::safeText(fmt::format("  ! {:<20} {}\n", created->engine, kDeprecatedNote));
  out << ui::safeText(fmt::format("  \u2713 {:<20} {}/{} \u00b7 {}\n", "created", created->organization, created->slug,
                                  created->engine))
      << std::flush;
  return {};
}

std::unique_ptr<Command> newServiceCreateCmd(Environment& env) {
  auto o = std::make_shared<CreateOptions>();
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
  cmd->run = [o, &env](Command& self, const std::vector<std::string>& args) {
    // With one argument the engine is empty and the platform uses its default; with two, the first
    // argument is the engine.
    o->engine = args.size() == 2 ? args[0] : "";
    o->name = args.back();
    return runCreate(self.context(), *o, env, self);
  };
  return cmd;
}

struct ListOptions {
  bool retired = false;
  bool json = false;
};

base::Result<void> listRetiredServices(const base::Context& ctx, const ListOptions& o, Environment& env,
                                       const client::Client& cl) {
  const std::string& endpoint = env.options.endpoint;
  auto retired = client::retiredServices(ctx, cl, env.options.org);
  if (!retired) {
    // The unsupported-listing error is recognised before the generic explanation, which would
    // otherwise word it differently.
    if (retired.error().is(client::errRetiredListingUnsupported))
      return base::fail(base::Error::withCause(
          fmt::format("{} cannot list retired services \u2014 `tess service list --retired` needs a newer platform",
                      endpoint),
          retired.error()));
    return base::fail(explainServiceFailure(env, retired.error(), "list retired managed services"));
  }
  auto& out = *env.io.out;
  // JSON is printed even for an empty list, so scripts always get a document.
  if (o.json) {
    printJSON(out, *retired);
    return {};
  }
  if (retired->empty()) {
    out << ui::safeText(fmt::format("No retired managed services on {}\n", endpoint)) << std::flush;
    return {};
  }
  // Now is read once, so every row counts its days against the same instant.
  auto now = env.clock.wallNow();
  base::ColumnWriter w(out, 0, 2);
  // Each row is one line of tab-separated fields, which the ColumnWriter aligns.
  for (auto& s : *retired)
    w.write(ui::safeText(fmt::format("{}/{}\t{}\t{}\t{}\n", s.organization, s.slug, s.engine,
                                     daysLeft(s.restorableUntil, now), boundTo(s.applications))));
  w.flush();
  out.flush();
  return {};
}

base::Result<void> runList(const base::Context& ctx, const ListOptions& o, Environment& env) {
  auto cl = TESS_TRY(env.client());
  if (o.retired) return listRetiredServices(ctx, o, env, cl);
  // The live listing is fetched from the client's base URL followed by /cli/services.
  auto services = client::listServices(ctx, cl, cl.base() + "/cli/services", env.options.org);
  if (!services) return base::fail(explainServiceFailure(env, services.error(), "list managed services"));
  auto& out = *env.io.out;
  if (o.json) {
    printJSON(out, *services);
    return {};
  }
  if (services->empty()) {
    out << ui::safeText(fmt::format("No managed services on {}\n", env.options.endpoint)) << std::flush;
    return {};
  }
  printServices(out, *services);
  return {};
}

std::unique_ptr<Command> newServiceListCmd(Environment& env) {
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
  cmd->run = [o, &env](Command& self, const std::vector<std::string>&) { return runList(self.context(), *o, env); };
  return cmd;
}

struct ShowOptions {
  bool json = false;
  std::string name;  // the argument
};

base::Result<void> runShow(const base::Context& ctx, const ShowOptions& o, Environment& env) {
  auto cl = TESS_TRY(env.client());
  auto svc = client::getService(ctx, cl, o.name, env.options.org);
  if (!svc)
    return base::fail(withServiceNames(ctx, env, cl, svc.error(),
                                       explainServiceFailure(env, svc.error(), "show a managed service"), o.name));
  auto& out = *env.io.out;
  if (o.json) {
    printJSON(out, *svc);
    return {};
  }
  // A single service is printed in the same row format as the list.
  printServices(out, {*svc});
  // The failure reason appears only in the text output and only when the platform gave one.
  if (!svc->failureReason.empty())
    out << ui::safeText(fmt::format("Why it failed: {}\n", svc->failureReason)) << std::flush;
  return {};
}

std::unique_ptr<Command> newServiceShowCmd(Environment& env) {
  auto o = std::make_shared<ShowOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "show <name>";
  cmd->shortHelp = "Show one database or bucket";
  cmd->longHelp =
      "Print one managed service: its engine, its state, and which applications\n"
      "are bound to it.\n\n"
      "A name two of your organizations both use needs --org to say which.";
  cmd->args = exactArgs(1);
  addJSONFlag(*cmd, &o->json);
  cmd->run = [o, &env](Command& self, const std::vector<std::string>& args) {
    o->name = args[0];
    return runShow(self.context(), *o, env);
  };
  return cmd;
}

struct EnginesOptions {
  bool json = false;
};

base::Result<void> runEngines(const base::Context& ctx, const EnginesOptions& o, Environment& env) {
  auto cl = TESS_TRY(env.client());
  auto engines = client::serviceEngines(ctx, cl);
  if (!engines) return base::fail(explainServiceFailure(env, engines.error(), "list the engine catalogue"));
  auto& out = *env.io.out;
  if (o.json) {
    printJSON(out, *engines);
    return {};
  }
  base::ColumnWriter w(out, 0, 2);
  for (auto& e : *engines)
    w.write(ui::safeText(
        fmt::format("{}\t{}\n", e.name, e.deprecated ? kDeprecatedNote : e.isDefault ? "default" : "")));
  w.flush();
  out.flush();
  return {};
}

std::unique_ptr<Command> newServiceEnginesCmd(Environment& env) {
  auto o = std::make_shared<EnginesOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "engines";
  cmd->shortHelp = "List the engines this platform offers";
  cmd->longHelp =
      "Print the catalogue `tess service create` will accept, and where each entry\n"
      "sits in its life. An entry past its upstream end of life is marked.";
  cmd->args = noArgs();
  addJSONFlag(*cmd, &o->json);
  cmd->run = [o, &env](Command& self, const std::vector<std::string>&) {
    return runEngines(self.context(), *o, env);
  };
  return cmd;
}

}  // namespace

// The checks run in order and the first that applies wins. Errors other than APIError pass
// unchanged. Then come the top-up refusal, an unexplained 404 reported as the platform lacking the
// feature, an ambiguous organization with the list of choices, and finally an explained 4xx or 5xx
// whose message replaces the text.
base::Error explainServiceFailure(const Environment& env, const base::Error& err, std::string_view action) {
  auto* api = err.find<client::APIError>();
  if (!api) return err;
  if (api->needsTopUp()) return topUpRefusal(env, err, *api);
  // A 404 that carries an explanation is a real not-found and falls through to the
  // explained-message case.
  if (api->status == 404 && !api->explained)
    return base::Error::withCause(
        fmt::format("{} cannot {} \u2014 `tess service` needs a newer platform", env.options.endpoint, action), err);
  if (!api->organizations.empty())
    return base::Error::withCause(
        fmt::format("{}\nPass --org with one of: {}", api->error(), base::plainList(api->organizations)), err);
  // Every rewrite keeps err as its cause, so callers can still find the APIError underneath.
  if (api->status >= 400 && api->status <= 599 && api->explained) return base::Error::withCause(api->message, err);
  return err;
}

base::Error withServiceNames(const base::Context& ctx, const Environment& env, const client::Client& cl,
                             const base::Error& returned, const base::Error& explained, const std::string& name,
                             bool retired) {
  // Only a platform not-found adds names, at the cost of one more request for the list.
  if (!platformNotFound(returned)) return explained;
  return withKnownNames(explained, retired ? "retired managed services" : "managed services", name,
                        managedServiceNames(ctx, cl, env.options.org, retired));
}

base::Error withForceHint(const base::Error& explained, const base::Error& returned, bool forced) {
  // Force overrides one conflict only, the bound applications: not a name found in
  // several organizations, nor anything a forced call still met.
  auto* api = returned.find<client::APIError>();
  // A 409 that lists organizations is an ambiguous name, not a binding conflict, and a forced call
  // gets no hint.
  if (!api || api->status != 409 || !api->organizations.empty() || forced) return explained;
  return base::Error::withCause(explained.text() + "\nPass --force to retire it anyway", explained);
}

std::string joinedNames(const std::vector<std::string>& names) {
  std::string joined;
  // {"web", "worker"} gives "web, worker"; an empty list gives "".
  for (auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
  return joined;
}

std::string boundTo(const std::vector<std::string>& applications) {
  // An empty list shows as "unbound" rather than as a blank column.
  return applications.empty() ? "unbound" : joinedNames(applications);
}

void printServices(std::ostream& out, const std::vector<client::Service>& services) {
  base::ColumnWriter w(out, 0, 2);
  for (auto& s : services)
    w.write(ui::safeText(
        fmt::format("{}/{}\t{}\t{}\t{}\n", s.organization, s.slug, s.engine, s.state, boundTo(s.applications))));
  w.flush();
  out.flush();
}

std::string daysLeft(const std::optional<std::string>& restorableUntil, base::WallTime now) {
  // A missing timestamp and one that will not parse both give "grace period unknown".
  auto until = restorableUntil ? base::parseRFC3339(*restorableUntil) : std::nullopt;
  if (!until) return "grace period unknown";
  auto d = *until - now;
  // A deadline exactly at now already counts as over.
  if (d <= decltype(d)::zero()) return "grace period over";
  // Whole hours are divided by 24 and truncated: 49 hours gives 2 and so "2 days left", while 23
  // hours gives 0 and so "under a day left".
  auto n = std::chrono::duration_cast<std::chrono::hours>(d).count() / 24;
  if (n == 0) return "under a day left";
  if (n == 1) return "1 day left";
  return fmt::format("{} days left", n);
}

std::unique_ptr<Command> newServiceCmd(Environment& env) {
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
  // Each subcommand is built with the same env, which must outlive this group.
  cmd->addCommand(newServiceCreateCmd(env));
  cmd->addCommand(newServiceListCmd(env));
  cmd->addCommand(newServiceShowCmd(env));
  cmd->addCommand(newServiceBindCmd(env));
  cmd->addCommand(newServiceUnbindCmd(env));
  cmd->addCommand(newServiceRefreshCmd(env));
  cmd->addCommand(newServiceDatabaseModeCmd(env));
  cmd->addCommand(newServiceDestroyCmd(env));
  cmd->addCommand(newServiceRestoreCmd(env));
  cmd->addCommand(newServiceEnginesCmd(env));
  return cmd;
}

}  // namespace tess::cli
