#include "cli/framework/prompt.h"

#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/iostreams.h"
#include "cli/framework/command.h"
#include "cli/commands/commands.h"
#include "cli/commands/options.h"
#include "cli/framework/terminal_hooks.h"

namespace tess::cli {
namespace {

using base::Result;

// Runs fn as the handler of a one-command tree over the given streams.
Result<void> runCommand(base::IOStreams& io, std::function<Result<void>(Command&)> fn,
                        const base::Context& ctx = base::Context::background()) {
  resetAnswerReader();
  Command cmd;
  cmd.use = "t";
  cmd.run = [&](Command& c, const std::vector<std::string>&) { return fn(c); };
  return cmd.execute(ctx, io, {});
}

template <class T>
Result<void> dropValue(Result<T> r) {
  if (!r) return base::fail(r.error());
  return {};
}

struct Yes {
  explicit Yes(bool v) { globalOptions().yes = v; }
  ~Yes() { globalOptions().yes = false; }
};

TEST(Confirm, AnswersAndOutput) {
  struct Case {
    std::string input;
    bool want;
  };
  for (const Case& c : {Case{"YES\n", true}, Case{"Y\r\n", true}, Case{"\n", true}, Case{"y", true},
                        Case{"no\n", false}, Case{"n\n", false}, Case{"yep\n", false}, Case{"1\n", false}}) {
    base::CapturedIO cap(c.input);
    auto io = cap.streams();
    bool got = !c.want;
    ASSERT_TRUE(runCommand(io, [&](Command& cmd) -> Result<void> {
      got = TESS_TRY(confirm(cmd, "Create \"shop\"?"));
      return {};
    }));
    EXPECT_EQ(got, c.want) << c.input;
    EXPECT_EQ(cap.outText(), "Create \"shop\"? [Y/n] ");
  }
}

TEST(Confirm, ClosedInputAndYes) {
  base::CapturedIO empty("");
  auto io = empty.streams();
  auto r = runCommand(io, [](Command& cmd) -> Result<void> { return dropValue(confirm(cmd, "Go?")); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no answer available (stdin is empty or closed)");
  EXPECT_TRUE(r.error().is(errNoAnswer));

  Yes yes(true);
  base::CapturedIO cap("n\n");
  auto io2 = cap.streams();
  bool got = false;
  ASSERT_TRUE(runCommand(io2, [&](Command& cmd) -> Result<void> {
    got = TESS_TRY(confirm(cmd, "Go?"));
    // Nothing was read: the line is still there for the next prompt.
    EXPECT_EQ(TESS_TRY(readLine(cmd)), "n");
    return {};
  }));
  EXPECT_TRUE(got);
  EXPECT_EQ(cap.outText(), "");
}

TEST(Choose, PicksByNumberAndRefusesEverythingElse) {
  const std::vector<std::string> orgs = {"acme", "globex", "initech"};
  struct Case {
    std::string input, want, error;
  };
  for (const Case& c : {Case{"2\n", "globex", ""}, Case{" 3 \n", "initech", ""},
                        Case{"0\n", "", "\"0\" is not one of 1-3"}, Case{"4\n", "", "\"4\" is not one of 1-3"},
                        Case{"two\n", "", "\"two\" is not one of 1-3"}, Case{"\n", "", "\"\" is not one of 1-3"},
                        Case{"", "", "no answer available (stdin is empty or closed)"}}) {
    base::CapturedIO cap(c.input);
    auto io = cap.streams();
    std::string got;
    auto r = runCommand(io, [&](Command& cmd) -> Result<void> {
      got = TESS_TRY(choose(cmd, "Which organization?", orgs));
      return {};
    });
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.input << ": " << r.error().text();
      EXPECT_EQ(got, c.want);
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(cap.outText(), "Which organization?\n  1) acme\n  2) globex\n  3) initech\nChoose 1-3: ");
  }
}

TEST(Choose, YesCannotChooseButOneOptionNeedsNoChoice) {
  Yes yes(true);
  base::CapturedIO cap("1\n");
  auto io = cap.streams();
  auto r = runCommand(io, [&](Command& cmd) -> Result<void> {
    EXPECT_EQ(TESS_TRY(choose(cmd, "Which?", {"only"})), "only");
    return dropValue(choose(cmd, "Which?", {"a", "b"}));
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(errNoAnswer));
  EXPECT_EQ(cap.outText(), "");
}

TEST(Prompts, ShareOneReaderAcrossPromptsAndSecrets) {
  // Over a real pipe, as a script would feed it: all lines arrive in one read.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::string input = "tok-123\ny\n2\nlast without newline";
  ASSERT_EQ(::write(p[1], input.data(), input.size()), ssize_t(input.size()));
  ::close(p[1]);
  base::CapturedIO cap;
  auto io = cap.streams();
  io.inFd = p[0];
  ASSERT_TRUE(runCommand(io, [&](Command& cmd) -> Result<void> {
    EXPECT_EQ(TESS_TRY(readSecret(cmd.context(), answerReader(cmd), false)), "tok-123\n");
    EXPECT_TRUE(TESS_TRY(confirm(cmd, "Create?")));
    EXPECT_EQ(TESS_TRY(choose(cmd, "Which?", {"a", "b"})), "b");
    EXPECT_EQ(TESS_TRY(readLine(cmd)), "last without newline");
    auto end = readLine(cmd);
    EXPECT_TRUE(!end && end.error().is(errNoAnswer));
    auto secretAtEnd = readSecret(cmd.context(), answerReader(cmd), false);
    EXPECT_TRUE(!secretAtEnd && secretAtEnd.error().text() == "EOF");
    return {};
  }));
  ::close(p[0]);
}

TEST(Prompts, AWaitingPromptEndsWithItsContext) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  base::CapturedIO cap;
  auto io = cap.streams();
  io.inFd = p[0];
  auto ctx = base::Context::background().withCancel();
  std::thread canceller([&] {
    ::usleep(20000);
    ctx.cancel(base::Error("interrupted"));
  });
  auto r = runCommand(io, [](Command& cmd) { return dropValue(readLine(cmd)); }, ctx);
  canceller.join();
  ::close(p[0]);
  ::close(p[1]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "interrupted");
}

TEST(NoAnswer, AttachesTheHintOnlyToTheNoAnswerError) {
  auto wrapped = base::wrap(errNoAnswer, "confirm");
  auto e = noAnswer(wrapped, "pass --yes");
  EXPECT_EQ(e.text(), "confirm: no answer available (stdin is empty or closed) \u2014 pass --yes");
  EXPECT_TRUE(e.is(errNoAnswer));
  base::Error other("boom");
  EXPECT_TRUE(noAnswer(other, "hint").sameAs(other));
}

TEST(OpenIfEnabled, ReportsAFailureInOneLine) {
  int calls = 0;
  openURL = [&](const std::string& url) -> Result<void> {
    ++calls;
    return base::failf("no browser for {}", url);
  };
  std::ostringstream out;
  openIfEnabled(out, false, "https://x");
  openIfEnabled(out, true, "");
  EXPECT_EQ(calls, 0);
  openIfEnabled(out, true, "https://x");
  EXPECT_EQ(out.str(), "(couldn't open a browser: no browser for https://x)\n");
  resetTerminalHooks();

  // The real opener, on a machine without one.
  const char* path = std::getenv("PATH");
  std::string saved = path ? path : "";
  ::setenv("PATH", "/nonexistent", 1);
  auto r = openURL("https://x");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "exec: \"xdg-open\": executable file not found in $PATH");
}

TEST(Hooks, SleepEndsEarlyWithItsContextAndWindowChangesReachSubscribers) {
  auto ctx = base::Context::background().withCancel();
  EXPECT_TRUE(sleep(ctx, std::chrono::milliseconds(1)));
  ctx.cancel();
  auto r = sleep(ctx, std::chrono::hours(1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::errCanceled));

  auto live = base::Context::background().withCancel();
  auto [changes, stop] = windowChanges(live);
  auto [other, stopOther] = windowChanges(live);
  notifyWindowChange();
  EXPECT_TRUE(changes->tryReceive());
  EXPECT_FALSE(changes->tryReceive());
  stop();
  EXPECT_TRUE(changes->closed());
  notifyWindowChange();
  EXPECT_TRUE(other->tryReceive());
  // The end of the context ends the subscription too.
  live.cancel();
  EXPECT_TRUE(other->closed());
  stopOther();
}

}  // namespace
}  // namespace tess::cli
