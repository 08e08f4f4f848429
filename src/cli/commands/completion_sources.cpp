#include "cli/commands/completion_sources.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "cli/commands/root.h"
#include "cli/framework/environment.h"
#include "compose/loader.h"
#include "cli/commands/resolve.h"
#include "tessclient/client/overview.h"
#include "tessclient/client/services.h"
#include "tessclient/client/tokens.h"

namespace tess::cli {

namespace {

using namespace std::chrono_literals;

// A shell waits for these at every Tab: a slow disk or platform offers nothing rather
// than a hang.
constexpr auto kComposeCompletionLimit = 1s;
constexpr auto kPlatformCompletionLimit = 2s;

// The options as the line and the project file give them; a broken project file
// completes with what the line says.
void settleOptionsQuietly(Environment& env, Command& cmd) {
  if (auto p = config::loadProject(env.options.configPath)) env.options.project = std::move(*p);
  (void)applyProjectDefaults(env, cmd);
}

// What `pick` takes from the compose project, as the line and the project file load
// it with these profiles.
std::vector<std::string> fromComposeProject(Environment& env, Command& cmd, std::vector<std::string> profiles,
                                            std::function<std::vector<std::string>(const compose::Project&)> pick) {
  settleOptionsQuietly(env, cmd);
  compose::Options opts;
  opts.files = env.options.composeFiles;
  opts.environment = compose::processEnvironment();
  opts.profiles = std::move(profiles);
  // The loader works on copies in a thread of its own, so that a slow load is left
  // behind when the time is up.
  auto done = std::make_shared<std::promise<std::vector<std::string>>>();
  auto names = done->get_future();
  std::thread([opts, done, pick] {
    auto project = compose::load(base::Context::background(), opts);
    done->set_value(project ? pick(*project) : std::vector<std::string>{});
  }).detach();
  if (names.wait_for(kComposeCompletionLimit) != std::future_status::ready) {
    abandonCompletionWork();
    return {};
  }
  return names.get();
}

std::vector<std::string> composeServiceNames(Environment& env, Command& cmd) {
  return fromComposeProject(env, cmd, {}, [](const compose::Project& p) { return p.serviceNames(); });
}

// Every profile a service of the project names, each once.
std::vector<std::string> composeProfiles(Environment& env, Command& cmd) {
  return fromComposeProject(env, cmd, {"*"}, [](const compose::Project& p) {
    std::set<std::string> names;
    for (auto& e : p.services().entries)
      if (const auto* profiles = e.value.find("profiles"))
        for (auto& item : profiles->items) names.insert(item.text);
    return std::vector<std::string>(names.begin(), names.end());
  });
}

// A client for the endpoint in effect, when a token for it exists; none asks nothing.
std::optional<client::Client> platformClient(Environment& env, Command& cmd) {
  settleOptionsQuietly(env, cmd);
  Resolved token = resolveToken(env.options);
  if (token.value.empty() || !checkTokenDestination(env.options, token.source)) return std::nullopt;
  return client::Client(env.options.endpoint, token.value);
}

// What `ask` gets from the platform in the time a shell waits; nothing on failure.
template <class T>
std::vector<T> fromPlatform(Environment& env, Command& cmd,
                            const std::function<base::Result<std::vector<T>>(const base::Context&, const client::Client&)>& ask) {
  auto cl = platformClient(env, cmd);
  if (!cl) return {};
  auto ctx = base::Context::background().withTimeout(kPlatformCompletionLimit);
  auto got = ask(ctx, *cl);
  ctx.cancel();
  return got ? std::move(*got) : std::vector<T>{};
}

std::vector<client::Application> platformApplications(Environment& env, Command& cmd) {
  auto apps = fromPlatform<client::Application>(
      env, cmd, [](const base::Context& ctx, const client::Client& cl) { return client::applications(ctx, cl, true); });
  if (!env.options.org.empty())
    std::erase_if(apps, [&](const client::Application& a) { return a.organization != env.options.org; });
  return apps;
}

std::string completionFlagText(const Flag& f) {
  if (auto* s = std::get_if<std::string*>(&f.target)) return **s;
  if (auto* o = std::get_if<std::optional<std::string>*>(&f.target)) return (*o)->value_or("");
  return "";
}

// The application a command here would use: --app, `app:` in .tess.yml, else the
// directory's name.
std::string applicationInEffect(Environment& env, Command& cmd) {
  std::optional<std::string> flag;
  if (Flag* f = cmd.flag("app"); f && f->changed) flag = completionFlagText(*f);
  return resolveApp(env, flag).value;
}

Completions completeServices(Environment& env, Command& cmd) {
  Completions c;
  for (auto& name : composeServiceNames(env, cmd)) c.values.push_back(name);
  return c;
}

Completions completeApplicationSlugs(Environment& env, Command& cmd) {
  Completions c;
  std::set<std::string> seen;
  for (auto& a : platformApplications(env, cmd))
    if (seen.insert(a.slug).second) c.values.push_back(a.slug + "\t" + a.organization);
  return c;
}

// The deployments of the current application; of every application when the
// platform does not know that one.
Completions completeDeploymentNames(Environment& env, Command& cmd) {
  auto apps = platformApplications(env, cmd);
  std::string app = applicationInEffect(env, cmd);
  bool known = std::any_of(apps.begin(), apps.end(), [&](const client::Application& a) { return a.slug == app; });
  Completions c;
  std::set<std::string> seen;
  for (auto& a : apps) {
    if (known && a.slug != app) continue;
    for (auto& d : a.deployments)
      if (seen.insert(d.name).second) c.values.push_back(d.name + "\t" + a.slug);
  }
  return c;
}

// Managed services: the live ones, or those `tess service restore` can bring back.
Completions completeManagedServices(Environment& env, Command& cmd, bool retired) {
  auto services = fromPlatform<client::Service>(env, cmd, [&](const base::Context& ctx, const client::Client& cl) {
    return retired ? client::retiredServices(ctx, cl, env.options.org)
                   : client::listServices(ctx, cl, cl.base() + "/cli/services", env.options.org);
  });
  Completions c;
  for (auto& s : services) c.values.push_back(s.slug + "\t" + s.engine);
  return c;
}

Completions completeEngines(Environment& env, Command& cmd) {
  auto engines = fromPlatform<client::Engine>(
      env, cmd, [](const base::Context& ctx, const client::Client& cl) { return client::serviceEngines(ctx, cl); });
  Completions c;
  for (auto& e : engines)
    c.values.push_back(e.name + "\t" + (e.isDefault ? "default" : e.deprecated ? "past its end of life" : e.status));
  return c;
}

// Tokens that can still be revoked or rotated.
Completions completeTokenIDs(Environment& env, Command& cmd) {
  auto tokens = fromPlatform<client::Token>(
      env, cmd, [](const base::Context& ctx, const client::Client& cl) { return client::listTokens(ctx, cl); });
  Completions c;
  for (auto& t : tokens)
    if (!t.revokedAt) c.values.push_back(t.id + "\t" + t.label);
  return c;
}

Completions fixed(std::vector<std::string> values) { return Completions{std::move(values)}; }

void attachCompletionToFlags(Command& cmd, Environment& env) {
  auto each = [&](FlagSet& set) {
    for (auto& f : set.all()) {
      if (f->name == "app")
        f->completeValue = [&env](Command& c, auto&, std::string_view) { return completeApplicationSlugs(env, c); };
      if (f->name == "deployment")
        f->completeValue = [&env](Command& c, auto&, std::string_view) { return completeDeploymentNames(env, c); };
      if (f->name == "service")
        f->completeValue = [&env](Command& c, auto&, std::string_view) { return completeServices(env, c); };
      if (f->name == "profile")
        f->completeValue = [&env](Command& c, auto&, std::string_view) {
          return fixed(composeProfiles(env, c));
        };
      if (f->name == "on-interrupt")
        f->completeValue = [](Command&, auto&, std::string_view) {
          return fixed({"detach\tleave the rollout running", "terminate\tcancel the rollout"});
        };
      if (f->name == "channel")
        f->completeValue = [](Command&, auto&, std::string_view) {
          return fixed({"stable\treleases", "dev\tsnapshots of the next release"});
        };
    }
  };
  each(cmd.flags());
  each(cmd.persistentFlags());
  for (auto& child : cmd.commands()) attachCompletionToFlags(*child, env);
}

}  // namespace

void attachCompletionSources(Command& root, Environment& env) {
  attachCompletionToFlags(root, env);
  // Positional arguments: how many of them name a service or a deployment.
  struct Positional {
    const char* command;
    size_t upTo;  // offered while fewer arguments than this were given
    bool deployment;
  };
  for (auto [name, upTo, deployment] : {Positional{"logs", 1, false}, Positional{"resize", 1, false},
                                        Positional{"exec", 2, false}, Positional{"start", 1, true},
                                        Positional{"stop", 1, true}}) {
    Command* cmd = root.findChild(name);
    if (!cmd) continue;
    cmd->completeArgs = [&env, upTo, deployment](Command& c, const std::vector<std::string>& args, std::string_view) {
      if (args.size() >= upTo) return Completions{};
      return deployment ? completeDeploymentNames(env, c) : completeServices(env, c);
    };
  }
  // Under `tess service`: the first argument names a managed service (an engine for
  // create), and database-mode takes a mode after it.
  if (Command* service = root.findChild("service")) {
    for (auto& sub : service->commands()) {
      std::string name = sub->name();
      sub->completeArgs = [&env, name](Command& c, const std::vector<std::string>& args, std::string_view) {
        if (name == "create") return args.empty() ? completeEngines(env, c) : Completions{};
        if (name == "database-mode" && args.size() == 1)
          return fixed({"branch_copies\teach branch deployment gets its own copy",
                        "shared\tevery deployment reads the one database"});
        if (!args.empty() || name == "list" || name == "engines") return Completions{};
        return completeManagedServices(env, c, name == "restore");
      };
    }
  }
  if (Command* token = root.findChild("token"))
    for (const char* name : {"revoke", "rotate"})
      if (Command* sub = token->findChild(name))
        sub->completeArgs = [&env](Command& c, const std::vector<std::string>& args, std::string_view) {
          return args.empty() ? completeTokenIDs(env, c) : Completions{};
        };
}

}  // namespace tess::cli
