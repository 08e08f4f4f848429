#include "cli/commands/completion_sources.h"

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "cli/commands/root.h"
#include "cli/framework/environment.h"
#include "compose/loader.h"
#include "tessclient/client/overview.h"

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

std::vector<std::string> composeServiceNames(Environment& env, Command& cmd) {
  settleOptionsQuietly(env, cmd);
  compose::Options opts;
  opts.files = env.options.composeFiles;
  opts.environment = compose::processEnvironment();
  // The loader works on copies in a thread of its own, so that a slow load is left
  // behind when the time is up.
  auto done = std::make_shared<std::promise<std::vector<std::string>>>();
  auto names = done->get_future();
  std::thread([opts, done] {
    auto project = compose::load(base::Context::background(), opts);
    done->set_value(project ? project->serviceNames() : std::vector<std::string>{});
  }).detach();
  if (names.wait_for(kComposeCompletionLimit) != std::future_status::ready) {
    abandonCompletionWork();
    return {};
  }
  return names.get();
}

std::vector<client::Application> platformApplications(Environment& env, Command& cmd) {
  settleOptionsQuietly(env, cmd);
  Resolved token = resolveToken(env.options);
  if (token.value.empty() || !checkTokenDestination(env.options, token.source)) return {};
  client::Client cl(env.options.endpoint, token.value);
  auto ctx = base::Context::background().withTimeout(kPlatformCompletionLimit);
  auto apps = client::applications(ctx, cl, true);
  ctx.cancel();
  if (!apps) return {};
  if (!env.options.org.empty())
    std::erase_if(*apps, [&](const client::Application& a) { return a.organization != env.options.org; });
  return std::move(*apps);
}

std::string completionFlagText(const Flag& f) {
  if (auto* s = std::get_if<std::string*>(&f.target)) return **s;
  if (auto* o = std::get_if<std::optional<std::string>*>(&f.target)) return (*o)->value_or("");
  return "";
}

// The application the line or the project file names, or "" for every one.
std::string applicationInEffect(Environment& env, Command& cmd) {
  if (Flag* f = cmd.flag("app"); f && f->changed) return completionFlagText(*f);
  return env.options.project.app;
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

Completions completeDeploymentNames(Environment& env, Command& cmd) {
  auto apps = platformApplications(env, cmd);
  std::string app = applicationInEffect(env, cmd);
  Completions c;
  std::set<std::string> seen;
  for (auto& a : apps) {
    if (!app.empty() && a.slug != app) continue;
    for (auto& d : a.deployments)
      if (seen.insert(d.name).second) c.values.push_back(d.name + "\t" + a.slug);
  }
  return c;
}

void attachCompletionToFlags(Command& cmd, Environment& env) {
  auto each = [&](FlagSet& set) {
    for (auto& f : set.all()) {
      if (f->name == "app")
        f->completeValue = [&env](Command& c, auto&, std::string_view) { return completeApplicationSlugs(env, c); };
      if (f->name == "deployment")
        f->completeValue = [&env](Command& c, auto&, std::string_view) { return completeDeploymentNames(env, c); };
      if (f->name == "service")
        f->completeValue = [&env](Command& c, auto&, std::string_view) { return completeServices(env, c); };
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
}

}  // namespace tess::cli
