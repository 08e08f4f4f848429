// tess logs: follows one service's output. Log lines alone go to standard output, so
// a redirect collects the log; the opening and closing lines go to standard error.
#include "cli/commands/logs_cmd.h"

#include <fmt/format.h>

#include "base/text_format.h"
#include "cli/commands/commands.h"
#include "cli/commands/options.h"
#include "cli/commands/resolve.h"
#include "tessclient/client/logs_stream.h"

namespace tess::cli {

base::Error explainLogFailure(const base::Error& err) {
  auto* api = err.find<client::APIError>();
  if (!api) return err;
  const std::string& endpoint = globalOptions().endpoint;
  if (api->status == 404 && !api->explained)
    return base::errorf("{} cannot stream logs \u2014 `tess logs` needs a newer platform", endpoint);
  if (api->status == 409 && !api->organizations.empty())
    return base::errorf("{}\nPass --org with one of: {}", api->message, base::plainList(api->organizations));
  if (api->status == 409) return base::Error(api->message);
  if (api->status == 503 && api->retryAfter > base::Duration::zero())
    return base::errorf("{} Try again in {}", api->message, base::formatDuration(api->retryAfter));
  if (api->status == 503) return base::Error(api->message);
  return err;
}

namespace {

struct LogsOptions {
  std::string app;
  int tail = 200;
};

base::Result<void> runLogs(Command& cmd, const LogsOptions& o, const std::string& service) {
  auto app = resolveApp(cmd, o.app);
  if (app.value.empty())
    return base::failf("no application: pass --app <slug>, set `app:` in .tess.yml, or run inside a named directory");
  auto token = resolveToken();
  if (token.value.empty()) return base::fail(base::Error(kNoTokenMessage));
  const GlobalOptions& g = globalOptions();
  auto& err = *cmd.io().err;
  err << fmt::format("Following {}/{} on {}{}\n", app.value, service, g.endpoint, provenanceNote(app.source))
      << std::flush;

  auto cl = client::Client(g.endpoint, token.value);
  auto& out = *cmd.io().out;
  auto reason = client::followLogs(
      cmd.context(), cl, app.value, service, [&out](const std::string& line) { out << line << '\n' << std::flush; },
      g.org, o.tail);
  if (!reason) return base::fail(explainLogFailure(reason.error()));
  err << (reason->empty() ? std::string("The connection to the platform closed.") : *reason) << '\n' << std::flush;
  return {};
}

}  // namespace

std::unique_ptr<Command> newLogsCmd() {
  auto o = std::make_shared<LogsOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "logs <service>";
  cmd->shortHelp = "Follow a running service's output";
  cmd->longHelp =
      "Stream one service's stdout and stderr from the platform as it happens.\n\n"
      "The service is the name it has in your compose file. The application comes\n"
      "from --app, then `app:` in .tess.yml, then the directory name \u2014 the same order\n"
      "`tess deploy` uses, so the two always mean the same application.\n\n"
      "Log lines go to stdout and everything else to stderr, so `tess logs web > out`\n"
      "collects the log and nothing else. Stop with Ctrl-C.";
  cmd->args = exactArgs(1);
  auto& f = cmd->flags();
  f.stringVar(&o->app, "app", 0, "", "application slug (default: `app:` in .tess.yml, else the directory name)");
  f.intVar(&o->tail, "tail", 0, 200, "lines of history to replay before following; 0 starts from now");
  cmd->run = [o](Command& self, const std::vector<std::string>& args) { return runLogs(self, *o, args.at(0)); };
  return cmd;
}

}  // namespace tess::cli
