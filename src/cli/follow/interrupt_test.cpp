/*
 * Tests what happens when a followed deploy gets a signal. Two table tests cover where the
 * on-interrupt choice comes from and how an answer at the question is read. A router test checks
 * that signals queue while intercepted and cancel the root context otherwise. An end-to-end test
 * runs a follow with no terminal against the local platform, sends it a signal and checks that the
 * platform's reply to the cancel request sets the exit code and the message.
 */
#include "cli/follow/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "cli/follow/follow.h"
#include "cli/follow/follow_fixture_test.h"
#include "cli/framework/signal_router.h"

using namespace tess;
using namespace tess::cli;
using namespace tess::cli::testing;
using namespace std::chrono_literals;
using localplatform::Fault;

namespace {


}  // namespace

// The flag's value is trimmed and case-folded. A flag given as empty takes the default "terminate"
// over the project file's "detach". Each error names its source: "--on-interrupt" for the flag,
// "on-interrupt in <project path>" for the file.
TEST(OnInterrupt, ResolvesFromFlagProjectOrDefault) {
  struct Case {
    std::optional<std::string> flag;
    std::string project;
    std::string want;  // the answer, or the error
  };
  std::vector<Case> cases = {
      {" Detach ", "", "detach"},
      {"TERMINATE", "detach", "terminate"},
      {"stop", "", R"(--on-interrupt: "stop" is not "detach" or "terminate")"},
      {"", "detach", "terminate"},  // given empty: the default, not the project file
      {std::nullopt, "later", R"(on-interrupt in /repo/.tess.yml: "later" is not "detach" or "terminate")"},
      {std::nullopt, "detach", "detach"},
      {std::nullopt, "", "terminate"},
  };
  for (auto& c : cases) {
    base::CapturedIO io;
    Environment env(io.streams());
    env.options.project.onInterrupt = c.project;
    // The path is set so that the project file's error can name it.
    env.options.project.path = "/repo/.tess.yml";
    auto v = resolveOnInterrupt(env, c.flag);
    // A success and a failure are compared the same way, as the value or as the error text; a
    // failing case is labelled with the flag, or "(not given)".
    EXPECT_EQ(v ? *v : v.error().text(), c.want) << c.flag.value_or("(not given)");
  }
}

TEST(OnInterrupt, ParsesAnswers) {
  struct Case {
    std::string answer, fallback;
    std::optional<std::string> want;
  };
  // Answers are trimmed and case-insensitive, and a single letter or the whole word counts. An
  // empty or blank answer takes the fallback. Anything else, such as "x" or "dt", gives none.
  std::vector<Case> cases = {
      {"D", "terminate", "detach"},   {" t ", "detach", "terminate"}, {"Detach", "terminate", "detach"},
      {"terminate", "detach", "terminate"}, {"", "detach", "detach"}, {"  ", "terminate", "terminate"},
      {"x", "detach", std::nullopt},  {"dt", "detach", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parseInterruptAnswer(c.answer, c.fallback), c.want) << c.answer;
}

TEST(SignalRouter, QueuesWhileInterceptingElseCancelsTheRoot) {
  auto root = base::Context::background().withCancel();
  {
    // While interception is on, routed signals go into the queue and not to the root context;
    // release turns interception off.
    auto [queue, release] = interceptSignals();
    // A burst never blocks the router; what does not fit is dropped.
    for (int i = 0; i < 10; ++i) routeSignal(i % 2 ? SIGTERM : SIGINT, root);
    EXPECT_FALSE(root.done());
    int held = 0;
    while (queue->tryTake()) ++held;
    // Only four of the ten routed signals are held; the other six are dropped, and the loop above
    // never blocks.
    EXPECT_EQ(held, 4);
    release();
  }
  // After release, a signal cancels the context it is routed to, with errTerminated as the cause
  // for SIGTERM.
  routeSignal(SIGTERM, root);
  ASSERT_TRUE(root.done());
  EXPECT_TRUE(root.cause()->is(errTerminated));

  auto other = base::Context::background().withCancel();
  routeSignal(SIGINT, other);
  EXPECT_TRUE(other.cause()->is(errInterrupted));
}

// Without a terminal a signal terminates at once, whatever the on-interrupt answer:
// the platform is asked to cancel, and its answer decides the exit code.
TEST(Interrupt, WithoutATerminalASignalCancelsTheRollout) {
  // The long queue pace keeps the revision waiting, so the signal always arrives before any
  // rollout has started.
  Platform p(localplatform::Pace{.queueMs = 600000});
  struct Case {
    int sig;
    std::optional<Fault> cancelFault;
    int code;
    std::string want;
  };
  const std::string endpoint = p.server->baseURL();
  // With no fault the cancel succeeds and the exit code is 130 for either signal. A refused or
  // failed cancel exits 1 for SIGINT and 143 for SIGTERM. Each refusal gets its own message: a 409
  // while deploying, a 409 while running, a 404 from an older platform, or a 500.
  std::vector<Case> cases = {
      {SIGINT, std::nullopt, 130, "the rollout of revision #{} is cancelled; the previous revision stays up"},
      {SIGTERM, std::nullopt, 130, "the rollout of revision #{} is cancelled; the previous revision stays up"},
      {SIGINT, Fault{.status = 409, .body = R"({"error":"the rollout has started","status":"deploying"})"}, 1,
       "too late to cancel: the rollout has started\nThe rollout is already changing the stack; watch it at "},
      {SIGTERM, Fault{.status = 409, .body = R"({"error":"the rollout has started","status":"deploying"})"}, 143,
       "too late to cancel: the rollout has started\nThe rollout is already changing the stack; watch it at "},
      {SIGINT, Fault{.status = 409, .body = R"({"error":"it already runs","status":"running"})"}, 1,
       "nothing to cancel: it already runs\nWatch it at "},
      {SIGINT, Fault{.status = 404}, 1,
       endpoint + " cannot cancel a rollout — that needs a newer platform\nThe deploy carries on; watch it at "},
      {SIGTERM, Fault{.status = 500, .body = R"({"error":"database down"})"}, 143,
       "the cancel request failed: database down\nThe deploy may carry on; watch it at "},
  };
  for (auto& c : cases) {
    auto dep = p.revision();
    if (c.cancelFault) {
      // The fault is set on this revision's cancel path only, so its progress stream keeps
      // working.
      c.cancelFault->path = "/cli/applications/demo/deployments/" + dep.id + "/cancel";
      p.fault(*c.cancelFault);
    }
    auto root = base::Context::background().withCancel();
    // The signal waits until the follow has opened the progress stream, plus 50ms, so that the
    // follow is intercepting signals when it arrives.
    std::thread signaller([&] {
      while (p.requests(dep.id + "/progress") < 1) std::this_thread::sleep_for(5ms);
      std::this_thread::sleep_for(50ms);
      routeSignal(c.sig, root);
    });
    auto r = runIn(
        p,
        [&](const base::Context& ctx, Environment& env) {
          // "detach" is asked for on purpose: with no terminal the follow must terminate anyway.
          return followDeployment(ctx, env, p.cl, "demo", dep, {.onInterrupt = "detach"});
        },
        {.ctx = root});
    signaller.join();
    EXPECT_FALSE(root.done()) << "the signal went to the follow, not the root";
    EXPECT_EQ(r.code, c.code) << c.want;
    ASSERT_FALSE(r.result);
    std::string want = c.want;
    // The expected text carries "{}" where the revision's sequence number goes.
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, std::to_string(dep.sequence));
    EXPECT_TRUE(contains(r.result.error().text(), want)) << r.result.error().text();
    EXPECT_TRUE(contains(r.out, c.cancelFault ? "Could not cancel revision #" : "Cancelled revision #")) << r.out;
    EXPECT_FALSE(contains(r.out, "Choose d or t")) << r.out;
    // The stream is joined exactly once, and the follow tells the platform its on-interrupt
    // setting and that there is no terminal.
    EXPECT_EQ(p.exactRequests("/cli/applications/demo/deployments/" + dep.id +
                              "/progress?onInterrupt=detach&terminal=0"),
              1);
  }
}
