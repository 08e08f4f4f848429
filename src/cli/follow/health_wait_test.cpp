/*
 * Tests waitForHealth against endpoint routes of the local platform fixture. Health bundles a
 * Platform, a fake clock and optional sleep and keyPress hooks, then runs the wait through runIn.
 * Faults make an endpoint answer 5xx or a redirect for a set number of requests; the recorded
 * pauses show the sweep pause, Retry-After handling and the deadline clip, while request counts
 * show that healthy URLs drop out of later sweeps. The key test runs on the real sleep so a
 * keystroke can cut a pause short.
 */
#include "cli/follow/health_wait.h"

#include <gtest/gtest.h>

#include <thread>

#include "cli/follow/follow_fixture_test.h"

using namespace tess;
using namespace tess::cli;
using namespace tess::cli::testing;
using namespace std::chrono_literals;
using localplatform::Fault;

namespace {


struct Health {
  Platform p;
  base::FakeClock clock;
  std::vector<base::Duration> waits;
  // Set by fakeWaits; without it the environment's own sleep is used.
  bool fake = false;
  // Replaces the environment's keyPress hook, and says the input is interactive.
  std::function<std::pair<KeyQueue, RestoreAction>(int)> keyPress;

  // Sweeps pass on the fake clock at once.
  void fakeWaits() { fake = true; }

  // Full URL for the revision rev_x; path gives the same route for faults and request counts.
  std::string endpoint(const std::string& name) { return p.server->baseURL() + "/_endpoints/rev_x/" + name; }
  std::string path(const std::string& name) { return "/_endpoints/rev_x/" + name; }
  Ran wait(std::vector<std::string> urls) {
    // Installs only the hooks a test asked for, leaving the others as runIn sets them.
    auto configure = [this](Environment& env) {
      if (fake)
        env.terminal.sleep = [this](const base::Context&, base::Duration d) -> base::Result<void> {
          waits.push_back(d);
          clock.advance(d);
          return {};
        };
      if (keyPress) {
        env.terminal.interactive = [](const base::IOStreams&) { return true; };
        env.terminal.keyPress = keyPress;
      }
    };
    return runIn(
        p, [&](const base::Context& ctx, Environment& env) { return waitForHealth(ctx, env, urls); },
        {.clock = &clock, .configure = configure});
  }
};

}  // namespace

TEST(HealthWait, PassesOnTheFirstSweepAfterTheEndpointTurnsHealthy) {
  Health h;
  h.fakeWaits();
  // The endpoint of an unknown revision answers 404 (healthy: below 500); 503 for
  // three sweeps first.
  h.p.fault(Fault{.path = h.path("web"), .status = 503, .times = 3});
  auto r = h.wait({h.endpoint("web")});
  ASSERT_TRUE(r.result) << r.result.error().text();
  // Three failing sweeps, each followed by the 2s sweep pause; the fourth sweep passes with no
  // pause after it.
  EXPECT_EQ(h.waits, (std::vector<base::Duration>{2s, 2s, 2s}));
  EXPECT_EQ(r.out, "Waiting for healthchecks to pass…\n[T⠿S] ✓ healthchecks passed\n");
}

// A service that says when to come back is probed again then, not sooner, and never
// later than the longest wait honoured.
TEST(HealthWait, AnEndpointsRetryAfterLengthensThePause) {
  struct Case {
    const char* retryAfter;
    std::vector<base::Duration> waits;
  };
  // Retry-After 5 lengthens the pause to 5s, 600 is held to 30s, and 1 is raised to the 2s sweep
  // pause; two 503s give two pauses.
  for (const Case& c : {Case{"5", {5s, 5s}}, Case{"600", {30s, 30s}}, Case{"1", {2s, 2s}}}) {
    SCOPED_TRACE(c.retryAfter);
    Health h;
    h.fakeWaits();
    h.p.fault(Fault{.path = h.path("web"), .status = 503, .headers = {{"Retry-After", c.retryAfter}}, .times = 2});
    auto r = h.wait({h.endpoint("web")});
    ASSERT_TRUE(r.result) << r.result.error().text();
    EXPECT_EQ(h.waits, c.waits);
    EXPECT_TRUE(contains(r.out, "healthchecks passed")) << r.out;
  }
}

TEST(HealthWait, RunsOutAfterTwoMinutesWithoutFailingAndNamesOnlyWhatIsPending) {
  Health h;
  h.fakeWaits();
  // This fault stays on for the whole wait, as the request count below shows.
  h.p.fault(Fault{.path = h.path("api"), .status = 500, .times = -1});
  auto r = h.wait({h.endpoint("web"), h.endpoint("api")});
  ASSERT_TRUE(r.result) << r.result.error().text();
  EXPECT_TRUE(contains(r.out, "[T⠿S] ✗ not healthy yet: " + h.endpoint("api") + "\n")) << r.out;
  EXPECT_EQ(h.p.requests("/_endpoints/rev_x/web"), 1);
  // web passed on the first sweep and was not asked again; api is asked on every sweep, 120s over
  // 2s pauses giving 60 sweeps.
  EXPECT_EQ(h.p.requests("/_endpoints/rev_x/api"), 60);
  base::Duration total{0};
  for (auto w : h.waits) total += w;
  // The last pause is clipped to the remaining time, so the pauses add up to exactly the
  // two-minute limit.
  EXPECT_EQ(total, kHealthLimit);
}

TEST(HealthWait, ARedirectIsAnAnswer) {
  Health h;
  h.fakeWaits();
  // The redirect is not followed and 302 is below 500, so the first sweep passes with no pause.
  h.p.fault(Fault{.path = h.path("web"), .status = 302, .headers = {{"Location", "/login"}}, .times = -1});
  auto r = h.wait({h.endpoint("web")});
  ASSERT_TRUE(r.result);
  EXPECT_TRUE(h.waits.empty());
  EXPECT_TRUE(contains(r.out, "healthchecks passed"));
}

TEST(HealthWait, NoURLsPrintNothing) {
  Health h;
  // An empty list returns before the spinner is made, so nothing is printed.
  auto r = h.wait({});
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.out, "");
}

TEST(HealthWait, AKeySkipsAndTheCtrlCByteInterrupts) {
  struct Case {
    uint8_t key;
    bool fails;
    std::string want;
  };
  // Any byte skips the wait successfully; byte 3, Ctrl-C in raw mode, fails with errInterrupted.
  for (auto c : {Case{'x', false, "[T⠿S] ✓ skipped the healthcheck wait\n"}, Case{3, true, "[T⠿S] ✗ interrupted\n"}}) {
    Health h;
    h.p.fault(Fault{.path = h.path("web"), .status = 503, .times = -1});
    auto keys = std::make_shared<base::Channel<uint8_t>>(1);
    int restored = 0;
    // Counts restore calls: the terminal must leave raw mode exactly once, though several paths
    // reach the release.
    h.keyPress = [&](int) { return std::pair<KeyQueue, RestoreAction>{keys, [&] { ++restored; }}; };
    std::thread typist([&] {
      while (h.p.requests("/_endpoints/rev_x/web") < 1) std::this_thread::sleep_for(5ms);
      keys->offer(c.key);
    });
    auto r = h.wait({h.endpoint("web")});
    typist.join();
    EXPECT_EQ(!r.result, c.fails);
    if (c.fails) {
      EXPECT_TRUE(r.result.error().is(errInterrupted));
    }
    EXPECT_EQ(r.out, "Waiting for healthchecks to pass (press any key to skip)…\n" + c.want);
    EXPECT_EQ(restored, 1);
  }
}
