/*
 * Builds the tess command tree: the root command, its global flags, its own -U/--channel flags and
 * every subcommand. The build stamp goes into a function-local static, so buildStamp() returns
 * whatever the latest newRootCmd call received, and it also sets the user agent. Before any
 * command runs, the persistent pre-run hook installs or clears request logging, loads the project
 * file into env.options.project, then fills the global options from it. The endpoint is chosen in
 * this order: --staging, --endpoint, TESS_ENDPOINT (read as the flag's default), the project file,
 * then the production default.
 */
#include "cli/commands/root.h"

#include <fmt/format.h>

#include <cstdlib>

#include "base/ascii_case.h"
#include "base/trim_space.h"
#include "cli/commands/commands.h"
#include "cli/commands/command_examples.h"
#include "cli/commands/completion_sources.h"
#include "cli/commands/help_topics.h"
#include "cli/follow/explain.h"
#include "cli/framework/environment.h"
#include "cli/framework/manpage.h"
#include "cli/framework/prompt.h"
#include "net/request_log.h"
#include "net/user_agent.h"
#include "os/file_io.h"
#include "selfupdate/platform.h"
#include "ui/safe_text.h"

namespace tess::cli {

namespace {

// A function-local static is built on first use, so no static-initialization order applies. It
// holds empty strings until newRootCmd overwrites it.
BuildStamp& stampSlot() {
  static BuildStamp stamp;
  return stamp;
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable set to the empty string counts as unset, so TESS_ENDPOINT="" yields the fallback.
  return v && *v ? std::string(v) : fallback;
}

// TESS_DEBUG names what to show, separated by commas: "api" (or "all") is every
// request to the platform.
bool debugAPI() {
  // An unset TESS_DEBUG gives an empty string, and the loop below never runs.
  std::string value = envOr("TESS_DEBUG", "");
  std::string_view rest = value;
  // Each comma-separated word is trimmed and compared ignoring case: " HTTP, Api " yields "HTTP",
  // then "Api", and the second matches. An empty word, as from ",,", matches nothing.
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view word = base::trimSpace(rest.substr(0, comma));
    if (base::equalFold(word, "api") || base::equalFold(word, "all")) return true;
    // For the last word, find gave npos and substr(0, npos) took the whole remainder; emptying
    // rest ends the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

// Set on every run, so a run that does not ask turns off what an earlier one in the
// same process asked for.
void logRequestsIfAsked(Environment& env) {
  // Either --verbose or TESS_DEBUG naming api or all turns logging on. Passing nullptr clears a
  // logger an earlier run installed.
  if (!env.options.verbose && !debugAPI()) return net::setRequestLog(nullptr);
  // On a terminal the line first clears a status line being drawn, which its next
  // frame draws again below it. A line goes to the descriptor in one write, so that
  // it cannot tear (or be torn by) a status line another thread is drawing.
  net::setRequestLog([err = env.io.err, fd = env.io.errFd, clear = env.io.errTerminal](const std::string& line) {
    // Only the line goes through ui::safeText; the clearing prefix and the newline are added
    // outside it.
    std::string text = (clear ? "\r\x1b[K" : "") + ui::safeText(line) + "\n";
    // A negative descriptor means there is none, so the line goes to the stream and is flushed at
    // once.
    if (fd >= 0) {
      (void)os::writeAll(fd, text);
    } else {
      *err << text << std::flush;
    }
  });
}

// The root's own flags; the global ones are the environment's.
struct RootOptions {
  bool update = false;
  // Empty unless --channel was given, which lets run tell an absent flag from an empty value.
  std::optional<std::string> channel;
};

}  // namespace

const BuildStamp& buildStamp() { return stampSlot(); }

// The fields are printed as they are, including "dev" for an unstamped build.
std::string BuildStamp::line() const { return fmt::format("{} (commit {}, built {})", version, commit, buildTime); }

void addChannelFlag(Command& cmd, std::optional<std::string>* channel) {
  cmd.flags().stringVar(channel, "channel", 0,
                        "take the update from this channel (stable or dev) instead of the one this build follows");
}

base::Result<void> applyProjectDefaults(Environment& env, Command& cmd) {
  GlobalOptions& o = env.options;
  // The conflict is checked before any option is written, so a refused run leaves the options
  // untouched.
  if (o.staging && cmd.changed("endpoint"))
    return base::failf("--staging and --endpoint both set an endpoint; pass one or the other");
  if (o.staging) {
    o.endpoint = kStagingEndpoint;
    o.endpointSource = "staging";
  } else if (cmd.changed("endpoint")) {
    o.endpointSource = "flag";
  } else if (!envOr("TESS_ENDPOINT", "").empty()) {
    // The endpoint already holds TESS_ENDPOINT here, because that value became the flag's default
    // when the tree was built; only its source is recorded.
    o.endpointSource = "environment";
  } else if (!o.project.endpoint.empty()) {
    o.endpoint = o.project.endpoint;
    o.endpointSource = "project file";
  } else {
    // The endpoint is already kProductionEndpoint, the flag's default when TESS_ENDPOINT is unset.
    o.endpointSource = "default";
  }
  // Files from the project replace the list only when -f was absent and the project names some.
  // Otherwise the list stays as the flag left it, which by its help means auto-discovery.
  if (!cmd.changed("file")) {
    auto files = o.project.composeFiles();
    if (!files.empty()) o.composeFiles = std::move(files);
  }
  // An explicit --org "" counts as changed, so it overrides the project's org.
  if (!cmd.changed("org") && !o.project.org.empty()) o.org = o.project.org;
  // This is called last, once the endpoint is settled.
  setEndpointInEffect(o.endpoint);
  return {};
}

std::unique_ptr<Command> newRootCmd(Environment& env, const BuildStamp& stamp) {
  // Each call replaces the stamp, so the latest tree built decides what buildStamp() returns.
  stampSlot() = stamp;
  net::setUserAgent(fmt::format("tess/{} ({}; {})", stamp.version, selfupdate::buildOS(), selfupdate::buildArch()));
  GlobalOptions& o = env.options;
  // The flags and the run closure both point into this object; the closure's copy of the
  // shared_ptr keeps it alive after this function returns.
  auto ro = std::make_shared<RootOptions>();

  auto root = std::make_unique<Command>();
  root->use = "tess";
  root->shortHelp = "Tessary deploy agent";
  root->longHelp =
      "tess packages a project's docker-compose file and build contexts\n"
      "and uploads them to Tessary as a new Deployment.";
  root->version = stamp.line();
  root->args = noArgs();

  auto& pf = root->persistentFlags();
  pf.stringListVar(&o.composeFiles, "file", 'f', {}, "compose file(s); repeatable (default: auto-discover)").pathValue =
      true;
  // TESS_ENDPOINT is read once, when the tree is built, and becomes the flag's default.
  pf.stringVar(&o.endpoint, "endpoint", 0, envOr("TESS_ENDPOINT", kProductionEndpoint), "platform API base URL");
  pf.boolVar(&o.staging, "staging", 0, false,
             fmt::format("target {} (tokens are per endpoint, so this needs its own tess login)", kStagingEndpoint));
  pf.stringVar(&o.tokenFlag, "token", 0, "", "API token (falls back to $TESS_TOKEN)");
  pf.stringVar(&o.configPath, "config", 0, "", "path to a .tess.yml (default: the nearest one, searching upwards)")
      .pathValue = true;
  pf.stringVar(&o.org, "org", 0, "", "organization slug, when an application slug is ambiguous across your organizations");
  pf.boolVar(&o.yes, "yes", 'y', false,
             "answer yes to every prompt (create the application, accept a new deployment name)");

  root->flags().boolVar(&ro->update, "update", 'U', false,
                        "replace this binary with the newest build published for it");
  addChannelFlag(*root, &ro->channel);

  pf.boolVar(&o.verbose, "verbose", 0, false,
             "print each request to the platform on standard error: method, URL, status and time, secrets hidden "
             "(as TESS_DEBUG=api)");

  // Logging is set up first. The project must be loaded before applyProjectDefaults, which reads
  // env.options.project. A load failure ends the run before any defaults are applied.
  root->persistentPreRun = [&env](Command& cmd, const std::vector<std::string>&) -> base::Result<void> {
    logRequestsIfAsked(env);
    env.options.project = TESS_TRY(config::loadProject(env.options.configPath));
    return applyProjectDefaults(env, cmd);
  };

  root->run = [ro, &env](Command& self, const std::vector<std::string>&) -> base::Result<void> {
    // Without --channel an empty channel is passed.
    if (ro->update) return runSelfUpdate(self.context(), env, buildStamp().version, ro->channel.value_or(""));
    // --channel without -U is refused rather than ignored.
    if (ro->channel)
      return base::failf(
          "--channel says where an update comes from; ask for one with `tess -U --channel {}` or `tess update "
          "--channel {}`",
          *ro->channel, *ro->channel);
    // Plain `tess` with neither flag prints help and succeeds.
    self.printHelp(*env.io.out);
    return {};
  };

  root->helpTopics = helpTopics();
  for (auto& make : subcommandConstructors()) root->addCommand(make(env));
  attachCompletionSources(*root, env);
  attachExamples(*root);
  // The man pages get the first ten characters of buildTime; a shorter string is taken whole.
  root->addCommand(newManpagesCmd(stamp.version, stamp.buildTime.substr(0, 10)));
  return root;
}

}  // namespace tess::cli
