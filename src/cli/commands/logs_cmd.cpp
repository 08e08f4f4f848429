// tess logs: follows one service's output. Log lines alone go to standard output, so
// a redirect collects the log; the opening and closing lines go to standard error.
#include "cli/commands/logs_cmd.h"

#include <fmt/format.h>

#include "os/fd_output.h"
#include "base/text_format.h"
#include "cli/commands/commands.h"
#include "cli/commands/known_names.h"
#include "cli/commands/resolve.h"
#include "cli/follow/follow.h"
#include "cli/follow/rejoins.h"
#include "cli/framework/environment.h"
#include "net/transport_failure.h"
#include "tessclient/client/logs_stream.h"
#include "ui/safe_text.h"

namespace tess::cli {

base::Error explainLogFailure(const Environment& env, const base::Error& err) {
  auto* api = err.find<client::APIError>();
  if (!api) return err;
  const std::string& endpoint = env.options.endpoint;
  if (api->status == 404 && !api->explained)
    return base::Error::withCause(
        fmt::format("{} cannot stream logs \u2014 `tess logs` needs a newer platform", endpoint), err);
  if (api->status == 409 && !api->organizations.empty())
    return base::errorf("{}\nPass --org with one of: {}", api->message, base::plainList(api->organizations));
  if (api->status == 409) return base::Error(api->message);
  if (api->status == 503 && api->retryAfter > base::Duration::zero())
    return base::errorf("{} Try again in {}", base::asSentence(api->message), base::formatDuration(api->retryAfter));
  if (api->status == 503) return base::Error(api->message);
  return err;
}

namespace {

struct LogsOptions {
  std::optional<std::string> app;
  int tail = 200;
  bool raw = false;
  std::string service;  // the argument
};

base::Result<void> runLogs(const base::Context& ctx, const LogsOptions& o, Environment& env) {
  auto app = TESS_TRY(requireApp(env, o.app));
  auto cl = TESS_TRY(env.client());
  const GlobalOptions& g = env.options;
  auto& err = *env.io.err;
  err << ui::safeText(
             fmt::format("Following {}/{} on {}{}\n", app.value, o.service, g.endpoint, provenanceNote(app.source)))
      << std::flush;

  auto& out = *env.io.out;
  // Anyone can put text into a service's log (a request path will do), so a terminal
  // gets its colours and nothing else that it would act on: no clipboard, no title.
  // A pipe or a file gets the bytes.
  bool escape = env.io.outTerminal && !o.raw;
  // Lines that cannot be written end the follow: `tess logs web | head` stops with head.
  base::Context following = ctx.withCancel();
  std::optional<base::Error> writeFailed;
  bool heard = false;
  auto write = [&](const std::string& line) {
    heard = true;
    if (writeFailed) return;
    out << (escape ? ui::safeTextKeepingColour(line) : line) << '\n';
    if (auto w = os::flushOutput(out); !w) {
      writeFailed = base::wrap(w.error(), "could not write to standard output");
      following.cancel(*writeFailed);
    }
  };
  // A connection that drops (cut, or silent past the limit however open the socket
  // looks) is joined again as a deploy's progress is; history already shown is not
  // replayed.
  Rejoins rejoins(env.clock);
  int tail = o.tail;
  bool joined = false;
  base::Result<std::string> reason;
  for (;;) {
    rejoins.joining();
    heard = false;
    bool answered = false;
    reason = client::followLogs(following, cl, app.value, o.service, write, g.org, tail, &answered);
    joined = joined || answered;
    if (reason || following.done()) break;
    if (auto wait = rejoins.askedToWait(reason.error())) {
      if (!env.sleep(following, *wait)) break;
      continue;
    }
    // A failure of the first contact, and a refusal, are not retried.
    if (!joined || !reason.error().find<net::TransportFailure>()) break;
    auto wait = rejoins.dropped(heard, &reason.error());
    if (!wait) {
      reason = base::fail(base::Error::withCause(
          fmt::format("{}\nThe log of {}/{} stopped there; run `tess logs {}` to follow it again",
                      errLinkDropped.text(), app.value, o.service, o.service),
          reason.error()));
      break;
    }
    err << "Lost the connection. Joining the log again; lines logged meanwhile are not shown.\n" << std::flush;
    tail = 0;
    if (!env.sleep(following, *wait)) break;
  }
  following.cancel();
  if (writeFailed) return base::fail(*writeFailed);
  // Ctrl-C is how a follow ends: nothing to say about the connection.
  if (ctx.done()) return {};
  if (!reason) {
    base::Error explained = explainLogFailure(env, reason.error());
    if (platformNotFound(reason.error()))
      explained = withKnownNames(explained, "services in the compose project", o.service, composeServiceNames(env));
    return base::fail(explained);
  }
  // The reason is the platform's word.
  err << (reason->empty() ? std::string("The connection to the platform closed.") : ui::safeText(*reason)) << '\n'
      << std::flush;
  return {};
}

}  // namespace

std::unique_ptr<Command> newLogsCmd(Environment& env) {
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
      "collects the log and nothing else. Stop with Ctrl-C.\n\n"
      "On a terminal, log lines keep their colours, and any other escape sequence in\n"
      "them is shown escaped (\\x1b]52;...), so a line cannot set your clipboard or\n"
      "retitle the window. --raw writes them byte for byte; so does a pipe or a file.";
  cmd->args = exactArgs(1);
  auto& f = cmd->flags();
  f.stringVar(&o->app, "app", 0, kAppFlagHelp);
  f.intVar(&o->tail, "tail", 0, 200, "lines of history to replay before following; 0 starts from now");
  f.boolVar(&o->raw, "raw", 0, false, "write log lines to a terminal byte for byte, escape sequences included");
  cmd->run = [o, &env](Command& self, const std::vector<std::string>& args) {
    o->service = args.at(0);
    return runLogs(self.context(), *o, env);
  };
  return cmd;
}

}  // namespace tess::cli
