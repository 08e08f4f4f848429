// tess exec: a command, or a shell, inside a running service's container, with the
// local streams wired to it over one WebSocket session.
#include "cli/commands/exec_cmd.h"


#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "base/text_format.h"
#include "cli/commands/commands.h"
#include "cli/commands/known_names.h"
#include "cli/commands/resolve.h"
#include "cli/framework/command.h"
#include "cli/framework/environment.h"
#include "cli/framework/exit_code.h"
#include "os/wait.h"
#include "ui/safe_text.h"
#include "os/file_io.h"

namespace tess::cli {

// With argsLenAtDash 1 and args web ls -la, positional is {web} and command is {ls, -la}. A dash
// index past the end is clamped to args.size(), so every word stays positional.
ExecWords splitExecArgs(int argsLenAtDash, const std::vector<std::string>& args) {
  if (argsLenAtDash < 0) return {args, {}};
  size_t at = std::min(static_cast<size_t>(argsLenAtDash), args.size());
  return {{args.begin(), args.begin() + at}, {args.begin() + at, args.end()}};
}

// never is checked before force, so -t together with -T gives no terminal here; runExec refuses
// that pair before it reaches this.
bool wantTTY(bool inTerminal, bool outTerminal, bool force, bool never) {
  if (never) return false;
  if (force) return true;
  return inTerminal && outTerminal;
}

// A 404 the platform did not explain means the endpoint has no sessions. A 409 listing
// organizations asks for --org, and a 403 says who may open sessions. Any other API error is
// rebuilt from its own text without the cause, and errors that are not API errors pass through
// unchanged.
base::Error explainExecFailure(const Environment& env, const base::Error& err) {
  auto* api = err.find<client::APIError>();
  if (!api) return err;
  if (api->status == 404 && !api->explained)
    return base::Error::withCause(
        fmt::format("{} cannot open sessions: `tess exec` needs a newer platform", env.options.endpoint), err);
  if (api->status == 409 && !api->organizations.empty())
    return base::errorf("{}\nPass --org with one of: {}", api->message, base::plainList(api->organizations));
  if (api->status == 403)
    return base::errorf("{}\nOnly an owner or an admin of the organization can open a session", api->message);
  return base::Error(api->error());
}

namespace {

// Each chunk is written and flushed at once so that interactive output shows as it arrives. A
// failed stream becomes an error the session copy can stop on.
client::OutputSink sinkOf(std::ostream* s) {
  return [s](std::string_view data) -> base::Result<void> {
    s->write(data.data(), static_cast<std::streamsize>(data.size()));
    s->flush();
    if (!*s) return base::failf("write output: the stream is closed or full");
    return {};
  };
}

// Copies the input into the session until it ends (then sends end of input) or
// `stop` ends. Owns what it uses: it may outlive the session's use by the caller.
void copyInput(std::shared_ptr<client::ExecSession> session, base::Context stop, int fd, std::istream* in) {
  client::StdinWriter w{session.get()};
  std::string buf(client::maxStdinFrame, '\0');
  for (;;) {
    size_t n = 0;
    // A descriptor is waited on until it is readable or stop is cancelled, so this thread can be
    // woken; EAGAIN goes back to the wait.
    if (fd >= 0) {
      auto ready = os::waitReadable(fd, stop);
      if (!ready || *ready != os::Readiness::readable) return;
      auto got = os::readSome(fd, buf.data(), buf.size());
      if (!got) {
        if (got.error() == EAGAIN) continue;
        return;  // a read error: nothing more is sent
      }
      n = *got;
    } else {
      // A stream is read in whole frames. At end of input the last short read still yields its
      // gcount bytes, and the next read yields zero, which sends end of input.
      if (!in) return;
      in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
      n = static_cast<size_t>(in->gcount());
      if (in->bad()) return;
    }
    // Checked after the read, so data that arrives after cancellation is not sent into a session
    // that is closing.
    if (stop.done()) return;
    if (n == 0) {
      (void)session->closeStdin();  // a session that has already ended needs no end of input
      return;
    }
    // A failed write means the session is gone, so copying stops.
    if (!w.write(std::string_view(buf.data(), n))) return;
  }
}

// Flag values for one exec run. words is filled at run time from the command line.
struct ExecOptions {
  std::optional<std::string> app, deployment;
  std::string task;
  bool tty = false, noTty = false;
  ExecWords words;  // the arguments, split at "--"
};

// Checks the flags and words, resolves the app and deployment, opens the session, then maps the
// remote status: 0 is success, and any other status becomes an exit error carrying it, so the
// process exits with the command's own status.
base::Result<void> runExec(const base::Context& ctx, const ExecOptions& o, Environment& env) {
  if (o.tty && o.noTty) return base::failf("-t and -T contradict each other: pass one");
  const ExecWords& words = o.words;
  // One positional word is the service of the current app; two are the app, then the service.
  // None, or more than two, are refused.
  if (words.positional.empty() || words.positional.size() > 2)
    return base::failf("name the service: `tess exec [app] <service> [-- command...]`");
  std::string service = words.positional.back();
  auto app = TESS_TRY(requireApp(env, words.positional.size() == 2 ? std::optional(words.positional[0]) : o.app,
                                 "name it first (`tess exec <app> <service>`)"));
  auto deployment = resolveDeployment(env, o.deployment);
  if (deployment.value.empty())
    return base::failf(
        "no deployment: pass --deployment <name>, set `deployment:` in .tess.yml, or run inside a git branch");
  auto cl = TESS_TRY(env.client());

  const base::IOStreams& io = env.io;
  const GlobalOptions& g = env.options;
  client::ExecOptions eo;
  // With nothing after "--" the session starts /bin/sh.
  eo.command = words.command.empty() ? std::vector<std::string>{"/bin/sh"} : words.command;
  eo.tty = wantTTY(io.inTerminal, io.outTerminal, o.tty, o.noTty);
  eo.task = o.task;
  eo.org = g.org;
  // With a terminal the remote side gets the local size. Without one, the line naming where the
  // command runs goes to standard error, which leaves standard output to the command alone.
  if (eo.tty) {
    std::tie(eo.cols, eo.rows) = env.terminal.terminalSize(io.outFd);
  } else {
    *io.err << ui::safeText(fmt::format("Running in {}/{} on {}{}{}\n", app.value, service, g.endpoint,
                                        provenanceNote(app.source),
                                        deploymentNote(deployment.value, deployment.source)))
            << std::flush;
  }

  auto session = client::exec(ctx, cl, app.value, deployment.value, service, eo);
  if (!session) {
    base::Error explained = explainExecFailure(env, session.error());
    // An explained 404 may come from a wrong deployment or service name, so the known names are
    // appended to the explanation.
    if (platformNotFound(session.error()))
      explained = withDeploymentOrServiceNames(ctx, env, cl, app.value, deployment.value, service, explained);
    return base::fail(explained);
  }
  auto status = runExecSession(ctx, env, *session, eo.tty);
  (void)(*session)->close();  // the session's own outcome is what the user is told
  if (!status) return base::fail(status.error());
  if (*status == 0) return {};
  return base::fail(exitError(*status, base::errorf("the command exited with status {}", *status)));
}

}  // namespace

// Setup: raw mode and a resize thread when there is a terminal, then an input thread. copy then
// blocks until the session ends. Teardown runs in reverse: the window watch and resizer stop
// before the terminal mode is restored, then input is cancelled.
base::Result<int> runExecSession(const base::Context& ctx, const Environment& env,
                                 const std::shared_ptr<client::ExecSession>& session, bool tty) {
  const base::IOStreams& io = env.io;
  RestoreAction restore = [] {};
  RestoreAction stopWindow = [] {};
  std::thread resizer;
  auto resizing = ctx.withCancel();
  if (tty) {
    restore = env.terminal.makeRaw(io.inFd);
    auto [changes, stop] = env.terminal.windowChanges(ctx);
    stopWindow = stop;
    if (changes) {
      // The thread holds its own reference to the session, plus copies of the descriptor and the
      // size function, so it needs nothing from this frame. A size with zero columns or rows is
      // not sent.
      resizer = std::thread([changes, resizing, session, outFd = io.outFd, size = env.terminal.terminalSize] {
        while (changes->receive(resizing)) {
          auto [cols, rows] = size(outFd);
          if (cols > 0 && rows > 0) (void)session->resize(cols, rows);  // a lost resize is cosmetic
        }
      });
    }
  }
  auto stopInput = base::Context::background().withCancel();
  std::thread input(copyInput, session, stopInput, io.inFd, io.inFd >= 0 ? nullptr : io.in);
  // A stream cannot be woken from a blocking read: that copy is left to end on its
  // own. A descriptor's copy ends with stopInput, or with the close that fails its
  // write, and is waited for, so that the session (and the TLS state under it) is not
  // torn down by that thread while the process exits.
  if (io.inFd < 0) input.detach();

  // Blocks until the session ends, writing remote output and error output as they come. The result
  // is the remote exit status or why the session broke.
  auto status = session->copy(sinkOf(io.out), sinkOf(io.err));

  stopWindow();
  resizing.cancel();
  if (resizer.joinable()) resizer.join();
  restore();
  stopInput.cancel();
  // Only a descriptor's copy is still joinable. Closing the session first makes a write blocked in
  // that copy fail, so the join cannot hang on it.
  if (input.joinable()) {
    (void)session->close();  // the session's own outcome is what the user is told
    input.join();
  }
  return status;
}

// The options are shared by the flag bindings and the run closure, so they live as long as the
// command. env is captured by reference and must outlive the command.
std::unique_ptr<Command> newExecCmd(Environment& env) {
  auto o = std::make_shared<ExecOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "exec [app] <service> [-- command [args...]]";
  cmd->shortHelp = "Run a command, or a shell, inside a running service";
  cmd->longHelp =
      "Open a session inside one container of a running service. With no command it\n"
      "starts /bin/sh.\n\n"
      "Name the service, and the application too if it is not the current one. The\n"
      "application comes from the first argument, then --app, then `app:` in\n"
      ".tess.yml, then the directory name. The deployment comes from --deployment,\n"
      "then `deployment:` in .tess.yml, then the current branch.\n\n"
      "Put the command after `--` so its own flags are not read as tess flags:\n\n"
      "  tess exec web                      a shell in the web service\n"
      "  tess exec web -- php bin/console   one command\n"
      "  tess exec shop web -- ls -la       another application\n\n"
      "A terminal is used when both stdin and stdout are terminals. Force it with -t\n"
      "or turn it off with -T. Without a terminal, standard error stays separate.\n"
      "The exit status is the command's own.\n\n"
      "Only an owner or an admin of the organization can open a session. Use --task\n"
      "to pick one replica by its container id prefix.";
  cmd->args = arbitraryArgs();
  auto& f = cmd->flags();
  f.stringVar(&o->app, "app", 0,
              "application slug (default: the first argument, else `app:` in .tess.yml, else the directory name)");
  f.stringVar(&o->deployment, "deployment", 0,
              "deployment name (default: `deployment:` in .tess.yml, else the current branch, slugified)");
  f.stringVar(&o->task, "task", 0, "", "container id `prefix` that picks one replica when the service has several");
  f.boolVar(&o->tty, "tty", 't', false, "allocate a terminal even when stdin or stdout is not one");
  f.boolVar(&o->noTty, "no-tty", 'T', false, "never allocate a terminal, so standard error stays separate");
  cmd->run = [o, &env](Command& self, const std::vector<std::string>& args) {
    // argsLenAtDash tells where "--" fell among the parsed arguments, or is negative when there
    // was none.
    o->words = splitExecArgs(self.argsLenAtDash(), args);
    return runExec(self.context(), *o, env);
  };
  return cmd;
}

}  // namespace tess::cli
