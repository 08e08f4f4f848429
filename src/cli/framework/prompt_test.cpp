/*
 * Tests the prompts, the shared answer reader, the no-answer hint, URL opening and the
 * environment's terminal hooks. They run against captured streams, real pipes and scoped
 * environment variables. Most cases check both the result and the exact text written to standard
 * output.
 */
#include "cli/framework/prompt.h"

#include <unistd.h>

#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/iostreams.h"
#include "cli/framework/environment.h"
#include "cli/framework/terminal_hooks.h"
#include "support/pipe_fds.h"
#include "support/scoped_env.h"

namespace tess::cli {
namespace {

using base::Result;

// Runs fn in an environment over the given streams, --yes as given.
Result<void> runIn(const base::IOStreams& io, std::function<Result<void>(const base::Context&, Environment&)> fn,
                   const base::Context& ctx = base::Context::background(), bool yes = false) {
  // Each run builds a fresh Environment, so no buffered input carries over between cases.
  Environment env(io);
  env.options.yes = yes;
  return fn(ctx, env);
}

// One variable for a ScopedEnv: set to value, or unset with nullptr.
tess::testing::ScopedEnv::Vars var(const char* name, const char* value) {
  // nullopt tells ScopedEnv to unset the variable.
  return {{name, value ? std::optional<std::string>(value) : std::nullopt}};
}

// Keeps only the error, so prompts that return a value fit runIn's callback type.
template <class T>
Result<void> dropValue(Result<T> r) {
  if (!r) return base::fail(r.error());
  return {};
}

TEST(Confirm, AnswersAndOutput) {
  struct Case {
    std::string input;
    bool want;
  };
  // Answers are case-insensitive and trimmed, so "Y\r\n" is yes. An empty line is yes, and "y"
  // with no line feed is still read to the end of input. "yep" and "1" are no.
  for (const Case& c : {Case{"YES\n", true}, Case{"Y\r\n", true}, Case{"\n", true}, Case{"y", true},
                        Case{"no\n", false}, Case{"n\n", false}, Case{"yep\n", false}, Case{"1\n", false}}) {
    base::CapturedIO cap(c.input);
    auto io = cap.streams();
    // Starting from the opposite value makes an unchanged result fail the check.
    bool got = !c.want;
    ASSERT_TRUE(runIn(io, [&](const base::Context& ctx, Environment& env) -> Result<void> {
      got = TESS_TRY(confirm(ctx, env, "Create \"shop\"?"));
      return {};
    }));
    EXPECT_EQ(got, c.want) << c.input;
    // Piped input is not echoed: the prompt ends its own line.
    EXPECT_EQ(cap.outText(), "Create \"shop\"? [Y/n] \n");
  }
  // A terminal echoes the answer's line end itself.
  base::CapturedIO tty("y\n");
  auto io = tty.streams();
  // Marking the input as a terminal means the prompt writes no line feed of its own.
  io.inTerminal = true;
  ASSERT_TRUE(runIn(io, [](const base::Context& ctx, Environment& env) { return dropValue(confirm(ctx, env, "Go?")); }));
  EXPECT_EQ(tty.outText(), "Go? [Y/n] ");
}

TEST(Confirm, ClosedInputAndYes) {
  // Empty input ends with nothing read, which the prompt reports as errNoAnswer.
  base::CapturedIO empty("");
  auto io = empty.streams();
  auto r = runIn(io, [](const base::Context& ctx, Environment& env) { return dropValue(confirm(ctx, env, "Go?")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no answer available (stdin is empty or closed)");
  EXPECT_TRUE(r.error().is(errNoAnswer));
  // The question's line is ended, so the error printed next starts a line of its own.
  EXPECT_EQ(empty.outText(), "Go? [Y/n] \n");

  base::CapturedIO cap("n\n");
  auto io2 = cap.streams();
  bool got = false;
  ASSERT_TRUE(runIn(
      io2,
      [&](const base::Context& ctx, Environment& env) -> Result<void> {
        got = TESS_TRY(confirm(ctx, env, "Go?"));
        // Nothing was read: the line is still there for the next prompt.
        EXPECT_EQ(TESS_TRY(readLine(ctx, env)), "n");
        return {};
      },
      base::Context::background(), true));
  EXPECT_TRUE(got);
  EXPECT_EQ(cap.outText(), "");
}

TEST(Choose, PicksByNumberAndRefusesEverythingElse) {
  const std::vector<std::string> orgs = {"acme", "globex", "initech"};
  struct Case {
    std::string input, want, error;
  };
  // Covers a plain pick, a padded answer that trimming accepts, numbers out of range, a word, an
  // empty line and input that has ended; the last case gives errNoAnswer instead of a parse error.
  for (const Case& c : {Case{"2\n", "globex", ""}, Case{" 3 \n", "initech", ""},
                        Case{"0\n", "", "\"0\" is not one of 1-3"}, Case{"4\n", "", "\"4\" is not one of 1-3"},
                        Case{"two\n", "", "\"two\" is not one of 1-3"}, Case{"\n", "", "\"\" is not one of 1-3"},
                        Case{"", "", "no answer available (stdin is empty or closed)"}}) {
    base::CapturedIO cap(c.input);
    auto io = cap.streams();
    std::string got;
    auto r = runIn(io, [&](const base::Context& ctx, Environment& env) -> Result<void> {
      got = TESS_TRY(choose(ctx, env, "Which organization?", orgs));
      return {};
    });
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.input << ": " << r.error().text();
      EXPECT_EQ(got, c.want);
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().text(), c.error);
    }
    // Piped input is not echoed, and no input is no answer: either way the question's
    // line is ended, so neither the next output nor an error shares it.
    EXPECT_EQ(cap.outText(), "Which organization?\n  1) acme\n  2) globex\n  3) initech\nChoose 1-3: \n") << c.input;
  }
}

// --yes cannot choose among several options, but a single option is taken anyway, and neither case
// prints anything.
TEST(Choose, YesCannotChooseButOneOptionNeedsNoChoice) {
  base::CapturedIO cap("1\n");
  auto io = cap.streams();
  auto r = runIn(
      io,
      [&](const base::Context& ctx, Environment& env) -> Result<void> {
        EXPECT_EQ(TESS_TRY(choose(ctx, env, "Which?", {"only"})), "only");
        return dropValue(choose(ctx, env, "Which?", {"a", "b"}));
      },
      base::Context::background(), true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(errNoAnswer));
  EXPECT_EQ(cap.outText(), "");
}

TEST(Prompts, ShareOneReaderAcrossPromptsAndSecrets) {
  // Over a real pipe, as a script would feed it: all lines arrive in one read.
  int p[2];
  ASSERT_TRUE(tess::testing::makePipe(p));
  // The four answers end with one that has no line feed, so the last line comes from the text
  // before end of input.
  std::string input = "tok-123\ny\n2\nlast without newline";
  // The write end is closed after writing, so the reader reaches end of input once the data is
  // used up.
  ASSERT_EQ(::write(p[1], input.data(), input.size()), ssize_t(input.size()));
  ::close(p[1]);
  base::CapturedIO cap;
  auto io = cap.streams();
  io.inFd = p[0];
  ASSERT_TRUE(runIn(io, [&](const base::Context& ctx, Environment& env) -> Result<void> {
    // Standard input is not a terminal here, so the secret comes back as read, line feed included.
    EXPECT_EQ(TESS_TRY(readSecret(ctx, env.answerReader(), false)), "tok-123\n");
    EXPECT_TRUE(TESS_TRY(confirm(ctx, env, "Create?")));
    EXPECT_EQ(TESS_TRY(choose(ctx, env, "Which?", {"a", "b"})), "b");
    EXPECT_EQ(TESS_TRY(readLine(ctx, env)), "last without newline");
    auto end = readLine(ctx, env);
    EXPECT_TRUE(!end && end.error().is(errNoAnswer));
    auto secretAtEnd = readSecret(ctx, env.answerReader(), false);
    // readSecret does not map end of input to errNoAnswer, so its error text is "EOF".
    EXPECT_TRUE(!secretAtEnd && secretAtEnd.error().text() == "EOF");
    return {};
  }));
  ::close(p[0]);
}

TEST(Prompts, AWaitingPromptEndsWithItsContext) {
  int p[2];
  ASSERT_TRUE(tess::testing::makePipe(p));
  base::CapturedIO cap;
  auto io = cap.streams();
  io.inFd = p[0];
  // The pipe's write end stays open and nothing is written, so only the cancellation after 20 ms
  // can end the read.
  auto ctx = base::Context::background().withCancel();
  std::thread canceller([&] {
    ::usleep(20000);
    ctx.cancel(base::Error("interrupted"));
  });
  auto r = runIn(io, [](const base::Context& c, Environment& env) { return dropValue(readLine(c, env)); }, ctx);
  canceller.join();
  ::close(p[0]);
  ::close(p[1]);
  ASSERT_FALSE(r);
  // The error is the cause given to cancel, as endedBy returns it.
  EXPECT_EQ(r.error().text(), "interrupted");
}

TEST(NoAnswer, AttachesTheHintOnlyToTheNoAnswerError) {
  // Wrapping adds "confirm: " before the text, and noAnswer still finds errNoAnswer through is().
  auto wrapped = base::wrap(errNoAnswer, "confirm");
  auto e = noAnswer(wrapped, "pass --yes");
  EXPECT_EQ(e.text(), "confirm: no answer available (stdin is empty or closed) \u2014 pass --yes");
  EXPECT_TRUE(e.is(errNoAnswer));
  base::Error other("boom");
  // Any other error comes back as the same object, not as a copy with the hint.
  EXPECT_TRUE(noAnswer(other, "hint").sameAs(other));
}

TEST(OpenIfEnabled, ReportsAFailureInOneLine) {
  int calls = 0;
  base::CapturedIO cap;
  Environment env(cap.streams());
  env.terminal.openURL = [&](const std::string& url) -> Result<void> {
    ++calls;
    return base::failf("no browser for {}", url);
  };
  openIfEnabled(env, false, "https://x");
  openIfEnabled(env, true, "");
  // A disabled call or an empty URL never reaches the hook.
  EXPECT_EQ(calls, 0);
  openIfEnabled(env, true, "https://x");
  EXPECT_EQ(cap.outText(), "(couldn't open a browser: no browser for https://x)\n");
}

TEST(OpenIfEnabled, TheSystemOpenerMissingFromThePathIsNamed) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows opens URLs with rundll32 from the system folder, which no PATH hides";
#endif
  // The real opener, on a machine without one.
  tess::testing::ScopedEnv path(var("PATH", "/nonexistent"));
  auto r = TerminalHooks::system().openURL("https://x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "exec: \"xdg-open\": executable file not found in $PATH");
}

TEST(Hooks, SleepEndsEarlyWithItsContextAndWindowChangesReachSubscribers) {
  auto hooks = TerminalHooks::system();
  auto ctx = base::Context::background().withCancel();
  // A short sleep on a live context succeeds; after cancel, even an hour's sleep returns
  // errCanceled at once.
  EXPECT_TRUE(hooks.sleep(ctx, std::chrono::milliseconds(1)));
  ctx.cancel();
  auto r = hooks.sleep(ctx, std::chrono::hours(1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::errCanceled));

  auto live = base::Context::background().withCancel();
  auto [changes, stop] = hooks.windowChanges(live);
  auto [other, stopOther] = hooks.windowChanges(live);
  // One notification reaches each subscriber once, and then the first queue is empty.
  notifyWindowChange();
  EXPECT_TRUE(changes->tryReceive());
  EXPECT_FALSE(changes->tryReceive());
  // Stopping one subscription closes its queue while the other keeps receiving.
  stop();
  EXPECT_TRUE(changes->closed());
  notifyWindowChange();
  EXPECT_TRUE(other->tryReceive());
  // The end of the context ends the subscription too.
  live.cancel();
  EXPECT_TRUE(other->closed());
  stopOther();
}

TEST(Environment, InteractiveOnlyWithATerminalInputOutsideCI) {
  struct Case {
    bool inTerminal;
    const char* ci;
    bool want;
  };
  // The cases are no terminal; a terminal with CI unset or empty; and a terminal with CI set to
  // "true", which is not interactive.
  for (const Case& c : {Case{false, nullptr, false}, Case{true, nullptr, true}, Case{true, "", true},
                        Case{true, "true", false}}) {
    tess::testing::ScopedEnv ci(var("CI", c.ci));
    base::CapturedIO cap;
    Environment env(cap.streams());
    env.io.inTerminal = c.inTerminal;
    int asked = 0;
    // The stub counts calls and returns a one-slot key queue with a no-op restore.
    env.terminal.keyPress = [&](int) {
      ++asked;
      return std::pair<KeyQueue, RestoreAction>{std::make_shared<base::Channel<uint8_t>>(1), [] {}};
    };
    EXPECT_EQ(env.interactive(), c.want) << c.inTerminal << (c.ci ? c.ci : "(unset)");
    // A key is asked for only when someone can press one.
    EXPECT_EQ(bool(env.keyPress().first), c.want);
    EXPECT_EQ(asked, c.want ? 1 : 0);
  }
}

TEST(Environment, TheClientIsBuiltOnceAndOnlyWithAToken) {
  // No token anywhere: not in the environment, and a credential store that is not there.
  tess::testing::ScopedEnv vars({{"TESS_TOKEN", std::nullopt}, {"TESS_CONFIG_HOME", "/nonexistent/tess-environment-test"}});
  base::CapturedIO cap;
  Environment env(cap.streams());
  // The trailing slash is dropped from the client's base, as the later check shows.
  env.options.endpoint = "https://api.example.test/";
  auto none = env.client();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), kNoTokenMessage);
  EXPECT_EQ(env.token().value, "");

  // Supplies the token as if it had been pasted at a prompt; its source is kept with it.
  env.useToken({"pasted", "prompt"});
  auto cl = env.client();
  ASSERT_TRUE(cl) << cl.error().text();
  EXPECT_EQ(cl->base(), "https://api.example.test");
  EXPECT_EQ(cl->token(), "pasted");
  EXPECT_EQ(env.token().source, "prompt");
}

}  // namespace
}  // namespace tess::cli
