#include "cli/follow/interrupt.h"


#include <csignal>
#include <thread>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "os/file_io.h"
#include "base/channel.h"
#include "base/text_format.h"
#include "base/trim_space.h"
#include "os/unique_fd.h"
#include "cli/framework/command.h"
#include "cli/framework/exit_code.h"
#include "cli/follow/explain.h"
#include "cli/follow/follow.h"
#include "cli/framework/environment.h"
#include "cli/framework/prompt.h"
#include "cli/framework/terminal_hooks.h"
#include "tessclient/client/rollout_control.h"
#include "ui/spinner.h"
#include "os/terminal.h"

namespace tess::cli {

namespace {

using namespace std::chrono_literals;

// Both requests must get through even though the follow's own context is already
// cancelled by the signal.
constexpr base::Duration kDetachLimit = 5s;
constexpr base::Duration kCancelLimit = 30s;

std::string capitalized(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

// Where the question is asked: standard error when it is a terminal, else the
// process's terminal; never standard output, which may be a log file no one reads
// until the default has run.
class QuestionTerminal {
public:
  // None when there is no terminal to ask on.
  static std::optional<QuestionTerminal> find(const Environment& env) {
    if (env.io.errTerminal) return QuestionTerminal(env.io.err, os::UniqueFd());
    os::UniqueFd tty = os::openControllingTerminal();
    if (!tty.valid()) return std::nullopt;
    return QuestionTerminal(nullptr, std::move(tty));
  }

  void say(std::string_view text) {
    if (stream_) {
      *stream_ << text;
      stream_->flush();
      return;
    }
    // A terminal that cannot be written to leaves nothing to tell.
    (void)os::writeAll(tty_.get(), text);
  }

private:
  QuestionTerminal(std::ostream* stream, os::UniqueFd tty) : stream_(stream), tty_(std::move(tty)) {}
  std::ostream* stream_;
  os::UniqueFd tty_;
};

base::Result<std::string> resolveOnInterrupt(const Environment& env, const std::optional<std::string>& flagValue) {
  std::string value, source;
  if (flagValue) {
    value = *flagValue;
    source = "--on-interrupt";
  } else {
    const auto& project = env.options.project;
    value = project.onInterrupt;
    source = "on-interrupt in " + project.path;
  }
  std::string v = base::lower(base::trimSpace(value));
  if (v.empty() || v == kTerminate) return std::string(kTerminate);
  if (v == kDetach) return std::string(kDetach);
  return base::failf("{}: {} is not {} or {}", source, base::quote(value), base::quote(kDetach),
                     base::quote(kTerminate));
}

std::optional<std::string> parseInterruptAnswer(std::string_view answer, const std::string& fallback) {
  std::string a = base::lower(base::trimSpace(answer));
  if (a.empty()) return fallback;
  if (a == "d" || a == kDetach) return std::string(kDetach);
  if (a == "t" || a == kTerminate) return std::string(kTerminate);
  return std::nullopt;
}

base::Result<void> Interruption::resolve(const base::Context& ctx, const base::Error& sig) {
  // With no terminal to ask on, the signal terminates as it does in CI.
  if (sig.is(errInterrupted) && env.interactive())
    if (auto tty = QuestionTerminal::find(env); tty && ask(*tty) == kDetach) return detach(ctx);
  return terminate(ctx, sig);
}

std::string Interruption::ask(QuestionTerminal& tty) {
  tty.say(fmt::format(
      "\nThe deploy is still running on the platform.\n"
      "  d) detach     stop watching, and let the deploy carry on (exit 0)\n"
      "  t) terminate  cancel the rollout, and keep the previous revision up (exit 130)\n"
      "Choose d or t. Enter or Ctrl-C again: {}. ",
      fallback));

  // The reader ends `answered` once it has an answer; the wait below ends with it or
  // with the next signal. Ending the question cancels the reader in turn, so no later
  // keystroke is taken from whoever reads the input next.
  auto answered = base::Context::background().withCancel();
  auto answers = std::make_shared<base::Channel<std::string>>(1);
  AnswerReader& reader = env.answerReader();
  std::thread readerTask([&tty, &reader, answered, answers, fb = fallback] {
    for (;;) {
      auto line = readLineFrom(answered, reader);
      if (!line) {
        // The input ended: end the question's line before anything else is printed.
        if (line.error().is(errNoAnswer)) tty.say("\n");
        answers->offer(fb);
        break;
      }
      if (auto a = parseInterruptAnswer(*line, fb)) {
        answers->offer(*a);
        break;
      }
      if (answered.done()) break;
      tty.say("Choose d or t: ");
    }
    answered.cancel();
  });

  auto sig = signals->take(answered);
  answered.cancel();
  readerTask.join();
  if (sig) {
    tty.say("\n");
    return *sig == SIGINT ? fallback : std::string(kTerminate);
  }
  return answers->tryReceive().value_or(fallback);
}

base::Result<void> Interruption::detach(const base::Context& ctx) {
  auto limited = ctx.withoutCancel().withTimeout(kDetachLimit);
  // Best effort: the deploy carries on whether or not the platform heard of the detach.
  (void)client::detachDeployment(limited, cl, app, dep.id, env.options.org);
  std::ostream& out = *env.io.out;
  out << "\nThe deploy carries on without this terminal — " << watchAt(env, dep) << "\n";
  out.flush();
  return {};
}

base::Result<void> Interruption::terminate(const base::Context& ctx, const base::Error& sig) {
  auto limited = ctx.withoutCancel().withTimeout(kCancelLimit);
  auto spinner = env.outSpinner(fmt::format("Cancelling the rollout of revision #{}", dep.sequence));
  auto cancelled = client::cancelDeployment(limited, cl, app, dep.id, env.options.org);
  if (!cancelled) {
    spinner->fail(fmt::format("Could not cancel revision #{}", dep.sequence));
    return base::fail(cancelRefused(cancelled.error(), sig));
  }
  spinner->done(fmt::format("Cancelled revision #{}", cancelled->sequence));
  return base::fail(exitError(
      130, base::errorf("the rollout of revision #{} is cancelled; the previous revision stays up",
                        cancelled->sequence)));
}

base::Error Interruption::cancelRefused(const base::Error& cancelErr, const base::Error& sig) {
  int code = terminationCode(sig, 1);
  std::string where = watchAt(env, dep);
  const auto* api = cancelErr.find<client::APIError>();
  if (api && api->status == 409 && api->revisionStatus.word == "deploying")
    return exitError(code, base::errorf("too late to cancel: {}\nThe rollout is already changing the stack; {}",
                                        api->error(), where));
  if (api && api->status == 409)
    return exitError(code, base::errorf("nothing to cancel: {}\n{}", api->error(), capitalized(where)));
  if (api && api->status == 404 && !api->explained)
    return exitError(code, base::errorf("{} cannot cancel a rollout — that needs a newer platform\n"
                                        "The deploy carries on; {}",
                                        env.options.endpoint, where));
  return exitError(code, base::Error::withCause(fmt::format("the cancel request failed: {}\nThe deploy may carry on; {}",
                                                            explain(cancelErr).text(), where),
                                                cancelErr));
}

}  // namespace tess::cli
