/*
 * Tests followDeployment against a local Platform fixture: each test scripts or faults the
 * progress stream of a fresh revision, runs the follow through runIn, and checks the exit code,
 * standard output and error text. FakeWaits swaps the terminal's sleep hook for one that advances
 * a fake clock and records each wait, so the reconnect backoff can be asserted as an exact
 * sequence without real waiting. Tests that must act mid-follow, such as ageing the clock or
 * cancelling, use a side thread that polls the platform's request count before acting. The last
 * tests call the endpoint, copy-line, watchAt and failure-page helpers directly.
 */
#include "cli/follow/follow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "cli/follow/follow_fixture_test.h"
#include "cli/framework/signal_router.h"

using namespace tess;
using namespace tess::cli;
using namespace tess::cli::testing;
using namespace std::chrono_literals;
using localplatform::Fault;
using localplatform::StreamScript;

namespace {


// An environment on a fake clock whose `sleep` hook advances that clock instead of
// waiting, and records each wait.
struct FakeWaits {
  // The follow reads time from this clock through the Setting; a test thread may also advance it
  // while a stream is open.
  base::FakeClock clock;
  // Guards waits, which the sleep hook appends to from the follow and a test clears between cases.
  std::mutex mu;
  // Waits in call order, e.g. 0s, 1s, 2s, 4s, 8s for five reconnects.
  std::vector<base::Duration> waits;

  // The hooks capture this object, so it must outlive every run that uses the returned Setting.
  Setting setting() {
    return {.clock = &clock, .configure = [this](Environment& env) {
              env.terminal.sleep = [this](const base::Context& ctx, base::Duration d) -> base::Result<void> {
                // A finished context fails the sleep with its own error instead of advancing, so a
                // cancelled follow stops rather than looping on a clock that never stalls.
                if (ctx.done()) return base::fail(*ctx.err());
                {
                  std::lock_guard l(mu);
                  waits.push_back(d);
                }
                // Advancing by exactly d makes the follow see d pass, which the stream-age check
                // relies on.
                clock.advance(d);
                return {};
              };
            }};
  }
};

// What `tess deploy` asks of a follow without flags; `tess start` asks FollowOptions{}.
FollowOptions deployDefaults() { return {.strictSuperseded = false, .waitHealth = true}; }

// Follows the revision as application "demo"; without a Setting the run uses the fixture's
// defaults.
Ran follow(Platform& p, const upload::Deployment& dep, FollowOptions opts = deployDefaults(), Setting s = {}) {
  return runIn(
      p,
      [&](const base::Context& ctx, Environment& env) { return followDeployment(ctx, env, p.cl, "demo", dep, opts); },
      std::move(s));
}

}  // namespace

TEST(Follow, RunningRevisionPrintsPhasesVerdictEndpointsAndPassesHealth) {
  Platform p;
  FakeWaits fake;
  // Two services: web with a two-step Dockerfile on port 80, db with no Dockerfile on port 5432.
  auto dep = p.revision({.services = {{"web", "FROM alpine\nRUN make\n", {80}}, {"db", "", {5432}}}});
  auto r = follow(p, dep, deployDefaults(), fake.setting());
  ASSERT_TRUE(r.result) << r.result.error().text();
  EXPECT_EQ(r.code, 0);
  for (auto part : {"Queued for 0s", "Built in 0s", "Rolled out in 0s", "  web | #2 [web 2/2] RUN make",
                    "\nDeployment #1 is running.\n", "\nEndpoints:\n", "healthchecks passed"})
    EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
  EXPECT_TRUE(contains(r.out, "  db   " + p.server->baseURL().substr(7, p.server->baseURL().find(':', 7) - 7)))
      << r.out;

  // A second revision on the same platform, followed with waitHealth off, prints no health line at
  // all.
  auto noWait = follow(p, p.revision(), {.strictSuperseded = false, .waitHealth = false});
  ASSERT_TRUE(noWait.result);
  EXPECT_FALSE(contains(noWait.out, "healthchecks"));
}

TEST(Follow, VerdictOutcomes) {
  Platform p;
  // Gives the braced string lists a vector type inside the Case initialisers.
  auto lines = [](std::vector<std::string> l) { return l; };
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    FollowOptions opts;
    int code;
    std::string inOut, inErr;
  };
  const FollowOptions strict{.strictSuperseded = true, .waitHealth = true};
  const FollowOptions noWait{.strictSuperseded = false, .waitHealth = false};
  // Each case scripts a full stream ending in an "end" line. Revisions are numbered in creation
  // order, so the fourth case's revision is #4, which its error names.
  std::vector<Case> cases = {
      {"failed with failure",
       lines({R"({"status":"building"})", R"({"failure":{"reference":"BF-1","url":"http://x/f"}})",
              R"({"status":"failed"})", R"({"end":"Deployment #1 failed."})"}),
       deployDefaults(), 1, "Build failed after", "Deployment #1 failed.\nWhy, in full:  http://x/f (BF-1)"},
      {"verdict while deploying", lines({R"({"status":"deploying"})", R"({"end":"Gave up."})"}), deployDefaults(), 1,
       "Rolling out — stopped watching after", "Gave up."},
      {"superseded", lines({R"({"status":"building"})", R"({"superseded":{"by":7}})", R"({"status":"rolled_back"})",
                            R"({"end":"Replaced."})"}),
       deployDefaults(), 0,
       "Warning: revision #7 replaced this one, so it stopped. Exiting 0. Pass --strict-superseded", ""},
      {"superseded but failed", lines({R"({"status":"building"})", R"({"superseded":{"by":7}})",
                                       R"({"status":"failed"})", R"({"end":"Build failed."})"}),
       deployDefaults(), 1, "Build failed after", "Build failed.\nRevision #4 failed, and revision #7 has replaced it"},
      {"superseded strict", lines({R"({"superseded":{"by":7}})", R"({"status":"rolled_back"})", R"({"end":"Replaced."})"}),
       strict, 1, "", "Replaced."},
      {"superseded on start", lines({R"({"superseded":{"by":7}})", R"({"status":"rolled_back"})", R"({"end":"Replaced."})"}),
       FollowOptions{}, 1, "", "Replaced."},
      {"superseded but running", lines({R"({"superseded":{"by":7}})", R"({"status":"running"})", R"({"end":"Fine."})"}),
       noWait, 0, "\nFine.\n", ""},
  };
  for (auto& c : cases) {
    auto dep = p.revision();
    p.script({.revision = dep.id, .lines = c.lines, .clean = true});
    auto r = follow(p, dep, c.opts);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_TRUE(contains(r.out, c.inOut)) << c.name << "\n" << r.out;
    // A successful run has no error text, and every case expecting success expects an empty inErr,
    // which any string contains.
    std::string err = r.result ? "" : r.result.error().text();
    EXPECT_TRUE(contains(err, c.inErr)) << c.name << "\n" << err;
    // Only the plain superseded case, non-strict and rolled back, exits 0 with the warning;
    // strict, start's defaults and a failure after supersession all exit 1 without it.
    EXPECT_EQ(contains(r.out, "Warning:"), c.code == 0 && c.name == "superseded") << c.name;
    EXPECT_EQ(contains(r.out, "Exiting 0"), c.code == 0 && c.name == "superseded") << c.name;
  }
}

TEST(Follow, FirstContactFailuresAreExplainedAndNeverRetried) {
  Platform p;
  struct Case {
    Fault fault;
    std::string want;
  };
  // 404 means the platform predates progress streaming; 409 with organisations asks for --org; 503
  // and an HTML 500 keep the uploaded-and-building note; the two cut-stream cases check two parts
  // of one message; an empty 200 closes before any verdict.
  std::vector<Case> cases = {
      {{.status = 404}, p.server->baseURL() + " cannot stream a deploy's progress — following one needs a newer platform\n"
                        "The revision was uploaded and is building; watch it at "},
      {{.status = 409, .body = R"({"error":"which one?","organizations":["a","b"]})"}, "which one?\nPass --org with one of: [a b]"},
      {{.status = 503, .body = R"({"error":"busy"})"}, "busy\nThe revision was uploaded and is building; watch it at "},
      {{.status = 500, .body = "<html><head><title>Oops</title></head></html>"},
       "\nThe revision was uploaded and is building; watch it at "},
      {{.kind = Fault::Kind::CutStream}, "could not follow the deploy on " + p.server->baseURL() + ": "},
      {{.kind = Fault::Kind::CutStream}, "\nThe revision was uploaded and is building; watch it at "},
      {{.status = 200, .body = ""}, "the connection to " + p.server->baseURL() + " closed before the deploy finished\n"
                                    "Nothing is known to be wrong with the revision; watch it at "},
  };
  for (auto& c : cases) {
    auto dep = p.revision();
    // Set per case because each case makes a new revision with its own id.
    c.fault.path = "/cli/applications/demo/deployments/" + dep.id + "/progress";
    p.fault(c.fault);
    auto r = follow(p, dep);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.result.error().text(), c.want)) << r.result.error().text();
    // One request per case proves first-contact failures are not retried.
    EXPECT_EQ(p.requests(dep.id + "/progress"), 1);
  }
}

TEST(Follow, GivesUpAfterSixQuickDropsThenReadsTheRevision) {
  FakeWaits fake;
  struct Case {
    localplatform::Pace pace;
    bool succeeds;
    std::string want;
  };
  // The revision read tells a finished revision from one still rolling out.
  std::vector<Case> cases = {
      {instantPace(), true, "\nDeployment #1 is running.\n"},
      {{.queueMs = 0, .stepMs = 0, .builtMs = 0, .rolloutMs = 600000}, false, "closed before the deploy finished"},
  };
  for (auto& c : cases) {
    // Each case gets its own platform: an instant pace leaves the revision running, while a 600000
    // ms rollout leaves it still rolling out when read.
    Platform p(c.pace);
    auto dep = p.revision();
    // Six streams, each ending right after one deploying status, so every stream drops quickly.
    p.script({.revision = dep.id, .lines = {R"({"status":"deploying"})"}, .times = 6});
    {
      // Clears the previous case's waits so each case asserts its own sequence.
      std::lock_guard l(fake.mu);
      fake.waits.clear();
    }
    auto r = follow(p, dep, {.strictSuperseded = false, .waitHealth = false}, fake.setting());
    // Five waits between six attempts, doubling from 0s.
    EXPECT_EQ(fake.waits, (std::vector<base::Duration>{0s, 1s, 2s, 4s, 8s}));
    size_t notes = 0;
    // Counts each occurrence, resuming one character past the last match.
    for (size_t at = 0; (at = r.out.find("Lost the connection. Joining the deploy again.", at)) != std::string::npos; ++at)
      ++notes;
    // One note per reconnect: five.
    EXPECT_EQ(notes, 5u) << r.out;
    EXPECT_EQ(p.requests(dep.id + "/progress"), 6);
    // After giving up, the revision itself is read exactly once, at the path without /progress.
    EXPECT_EQ(p.exactRequests("/cli/applications/demo/deployments/" + dep.id), 1);
    EXPECT_EQ(bool(r.result), c.succeeds) << (r.result ? "" : r.result.error().text());
    std::string text = r.out + (r.result ? "" : r.result.error().text());
    EXPECT_TRUE(contains(text, c.want)) << text;
  }
}

TEST(Follow, AStreamThatLivedTenSecondsStartsTheCountAgain) {
  FakeWaits fake;
  Platform p;
  auto dep = p.revision();
  const std::string status = R"({"status":"building"})";
  // Two quick drops, then a stream held open 3000 ms, then quick drops again.
  p.script({.revision = dep.id, .lines = {status}, .times = 2});
  p.script({.revision = dep.id, .lines = {status}, .holdMs = 3000});
  p.script({.revision = dep.id, .lines = {status}, .times = 6});
  // While the third stream is open, ten seconds pass on the follow's clock.
  std::atomic<bool> stop{false};
  // Once the third stream is requested, the ager moves the fake clock 11s, so that stream counts
  // as having lived over ten seconds; stop ends the poll if the follow finishes first.
  std::thread ager([&] {
    while (!stop && p.requests(dep.id + "/progress") < 3) std::this_thread::sleep_for(5ms);
    fake.clock.advance(11s);
  });
  auto r = follow(p, dep, {.strictSuperseded = false, .waitHealth = false}, fake.setting());
  stop = true;
  ager.join();
  // 0s and 1s before streams two and three, then the count restarts: 0s, 1s, 2s, 4s and 8s before
  // the next five, eight progress requests in all.
  EXPECT_EQ(fake.waits, (std::vector<base::Duration>{0s, 1s, 0s, 1s, 2s, 4s, 8s}));
  EXPECT_EQ(p.requests(dep.id + "/progress"), 8);
  EXPECT_EQ(p.exactRequests("/cli/applications/demo/deployments/" + dep.id), 1);
}

TEST(Follow, CancelledCommandContextWithoutInterruptHandling) {
  // A 600000 ms queue keeps the deploy waiting for a build worker, so every cancel lands during
  // the queued phase.
  Platform p(localplatform::Pace{.queueMs = 600000});
  struct Case {
    std::optional<base::Error> cause;
    int code;
    std::string want;
  };
  // SIGTERM exits 143 and SIGHUP 129, 128 plus the signal number; an interrupt exits 0 with the
  // detach note; a bare cancel exits 1 with an unknown outcome.
  std::vector<Case> cases = {
      {errInterrupted, 0, "\nThe deploy carries on without this terminal — watch it at "},
      {errTerminated, 143, "tess received SIGTERM before the deploy finished\nThe outcome is not known; watch it at "},
      {errHangup, 129, "tess received SIGHUP before the deploy finished\nThe outcome is not known; watch it at "},
      {std::nullopt, 1, "the watch was cancelled before the deploy finished\nThe outcome is not known; "},
  };
  for (auto& c : cases) {
    auto dep = p.revision();
    auto ctx = base::Context::background().withCancel();
    std::thread canceller([&] {
      while (p.requests(dep.id + "/progress") < 1) std::this_thread::sleep_for(5ms);
      // Room for the first frame to reach the view even on a loaded machine.
      std::this_thread::sleep_for(500ms);
      if (c.cause)
        ctx.cancel(*c.cause);
      else
        ctx.cancel();
    });
    // The cancellable context reaches the follow through the Setting.
    auto r = follow(p, dep, deployDefaults(), {.ctx = ctx});
    canceller.join();
    EXPECT_EQ(r.code, c.code);
    std::string text = r.out + (r.result ? "" : r.result.error().text());
    EXPECT_TRUE(contains(text, c.want)) << text;
    // Every case leaves the queued phase line recording that watching stopped.
    EXPECT_TRUE(contains(r.out, "Waiting for a build worker — stopped watching after")) << r.out;
  }
}

TEST(Follow, EndpointAddressesAndCopyLines) {
  struct Case {
    client::Endpoint e;
    std::string want;
  };
  std::vector<Case> cases = {
      {{.service = "web", .url = "https://a.example"}, "https://a.example"},
      {{.service = "db", .protocol = "tcp", .host = "h", .port = 5432}, "h:5432/tcp"},
      {{.service = "x", .hostUnknownReason = "no public address yet"}, "no public address yet"},
      {{.service = "y"}, "address unknown"},
  };
  std::vector<client::Endpoint> all;
  for (auto& c : cases) {
    // A URL wins; else host, port and protocol as h:5432/tcp; else the given reason; else "address
    // unknown".
    EXPECT_EQ(endpointAddress(c.e), c.want);
    all.push_back(c.e);
  }
  std::ostringstream out;
  printEndpoints(out, all);
  // Names pad to the longest one plus two spaces: web takes two spaces, db three.
  EXPECT_EQ(out.str(),
            "\nEndpoints:\n  web  https://a.example\n  db   h:5432/tcp\n  x    no public address yet\n"
            "  y    address unknown\n");

  std::ostringstream copies;
  // A made copy prints "Made a copy", an existing copy prints "Using the existing copy", and a
  // shared database prints nothing.
  printCopyLines(copies, {{.service = "pg", .kind = "copy", .made = true},
                          {.service = "pg2", .kind = "copy"},
                          {.service = "shared", .kind = "shared"}});
  EXPECT_EQ(copies.str(),
            "Made a copy of the database pg for this deployment.\nUsing the existing copy of the database pg2.\n");
}

TEST(Follow, WatchAtWithoutURLNamesTheSequenceAndLinksAsStandardErrorAllows) {
  base::CapturedIO io;
  Environment env(io.streams());
  // Without a URL the sentence names the deployment's sequence number.
  EXPECT_EQ(watchAt(env, upload::Deployment{.sequence = 4}), "watch deployment #4 on the platform");
  EXPECT_EQ(watchAt(env, upload::Deployment{.sequence = 4, .url = "https://p/r"}), "watch it at https://p/r");
  // Standard output on a terminal changes nothing: the sentence ends on standard error.
  env.io.outTerminal = true;
  EXPECT_EQ(watchAt(env, upload::Deployment{.sequence = 4, .url = "https://p/r"}), "watch it at https://p/r");
  env.io.errTerminal = true;
  // With standard error on a terminal, the URL becomes an OSC 8 hyperlink styled bold, cyan and
  // underlined with SGR codes.
  EXPECT_EQ(watchAt(env, upload::Deployment{.sequence = 4, .url = "https://p/r"}),
            "watch it at \x1b]8;;https://p/r\x1b\\\x1b[1m\x1b[36m\x1b[4mhttps://p/r\x1b[0m\x1b]8;;\x1b\\");
  env.io.noColor = true;
  // noColor drops the hyperlink as well as the styling.
  EXPECT_EQ(watchAt(env, upload::Deployment{.sequence = 4, .url = "https://p/r"}), "watch it at https://p/r");
}

TEST(Follow, AFailedRevisionOpensItsFailurePageWhenAsked) {
  Platform p;
  std::vector<std::string> opened;
  // The hook records each URL it is asked to open and fails, so the follow must print the failure
  // note.
  auto noDisplay = [&](Environment& env) {
    env.terminal.openURL = [&](const std::string& url) -> base::Result<void> {
      opened.push_back(url);
      return base::fail(base::Error("no display"));
    };
  };
  for (bool browser : {false, true}) {
    auto dep = p.revision();
    p.script({.revision = dep.id,
              .lines = {R"({"failure":{"reference":"BF-2","url":"http://x/why"}})", R"({"status":"failed"})",
                        R"({"end":"Deployment #1 failed."})"},
              .clean = true});
    // The browser flag decides whether the failure page is opened at all.
    auto r = follow(p, dep, {.browser = browser}, {.configure = noDisplay});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(contains(r.out, "(couldn't open a browser: no display)\n"), browser) << r.out;
  }
  // Only the run with browser on tried to open the page, once.
  EXPECT_EQ(opened, (std::vector<std::string>{"http://x/why"}));
}
