// tess logs against tessary-local: history and new lines until a signal, the query it
// sends, the frame rules, how a stream ends, and the platform's refusals in the
// command's words.
#include <signal.h>

#include "running_app.h"

namespace tess::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Fixture over RunningApp whose logs() always names service web and application shop on the local
// platform's endpoint, so each test passes only what differs: extra flags and how the run is
// driven.
struct Logs : RunningApp {
  // Extra arguments are appended after the fixed ones, so "--tail 0" ends up last on the command
  // line; opts carries the signal, its trigger text or environment through to the sandbox run.
  Outcome logs(std::vector<std::string> extra, RunOptions opts = {}) {
    std::vector<std::string> args{"logs", "web", "--endpoint", lp.url(), "--app", "shop"};
    args.insert(args.end(), extra.begin(), extra.end());
    return box.tess(args, opts);
  }
  // Queues one scripted stream for web through the platform's admin endpoint; the platform has to
  // answer 204, and clean is sent exactly as given.
  void script(const json& lines, bool clean = true) {
    auto r = platformRequest(lp, "POST", "/_admin/log-scripts",
                             json{{"service", "web"}, {"lines", lines}, {"clean", clean}}.dump());
    // An ASSERT in this void helper returns from the helper only; the failure is still recorded
    // against the running test.
    ASSERT_EQ(r.status, 204) << r.body;
  }
};

// Both cases run on a fresh fixture: SIGINT is expected to end with 0, SIGTERM with 143, which is
// 128 plus SIGTERM's number 15.
TEST(LogsE2E, FollowsHistoryAndNewLinesUntilASignal) {
  REQUIRE_PLATFORM();
  struct Case {
    int signal;
    int exitCode;
  };
  for (Case c : {Case{SIGINT, 0}, Case{SIGTERM, 143}}) {
    Logs t;
    // A simulated line every 50 ms keeps the stream alive, so only the signal can end the follow.
    platformRequest(t.lp, "PUT", "/_admin/log-simulation", R"({"intervalMs":50})");
    RunOptions o;
    o.signal = c.signal;
    // The signal is sent once stdout holds the second health line, so by then the history and at
    // least one new line have been printed.
    o.signalWhenOut = "web | GET /health 200 (2)\n";
    auto r = t.logs({}, o);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.all();
    EXPECT_TRUE(has(r.out, "#1 [web 1/2] FROM alpine\n")) << r.out.substr(0, 300);
    EXPECT_TRUE(has(r.out, "web | ready\nweb | GET /health 200 (1)\n")) << r.out;
    // A signal is how a follow ends: nothing more is said.
    EXPECT_EQ(r.err, "Following shop/web on " + t.lp.url() + "\n");
    // A single request with the default history size of 200 and no organization in the query.
    EXPECT_EQ(t.targets("/logs"), std::vector<std::string>{"/cli/applications/shop/services/web/logs?tail=200"});
  }
}

TEST(LogsE2E, TailZeroWithAnOrganizationShowsOnlyNewOutput) {
  REQUIRE_PLATFORM();
  Logs t;
  platformRequest(t.lp, "PUT", "/_admin/log-simulation", R"({"intervalMs":50})");
  // A project file naming the organization makes the command add org=local to the query.
  t.box.write(".tess.yml", "org: local\n");
  RunOptions o;
  o.signal = SIGINT;
  o.signalWhenOut = "web | GET /health 200 (2)\n";
  auto r = t.logs({"--tail", "0"}, o);
  EXPECT_EQ(r.exitCode, 0) << r.all();
  // With --tail 0 no history comes first: the output opens with the first new health line.
  EXPECT_TRUE(r.out.starts_with("web | GET /health 200 (1)\n")) << r.out.substr(0, 200) << r.err;
  EXPECT_EQ(t.targets("/logs"), std::vector<std::string>{"/cli/applications/shop/services/web/logs?org=local&tail=0"});
}

TEST(LogsE2E, FramesWithNothingToShowAreSkippedAndTheEndReasonIsPrinted) {
  REQUIRE_PLATFORM();
  Logs t;
  // Of the twelve frames only "one" and "two" reach stdout. Pings, blank and whitespace-only
  // frames, an empty object, an empty line, text that is not JSON, an array and a non-string line
  // are all passed over without ending the stream. The end frame's own line is not printed, and
  // "after" is never read.
  t.script({json{{"line", "one"}}, json{{"line", "pinged"}, {"ping", true}}, "", "   ", "{}", json{{"line", ""}},
            "not json", "[1,2]", json{{"line", 2}}, json{{"line", "two"}},
            json{{"line", "last words"}, {"end", "web stopped: revision #2 replaced it."}}, json{{"line", "after"}}});
  auto r = t.logs({});
  EXPECT_EQ(r.exitCode, 0) << r.all();
  EXPECT_EQ(r.out, "one\ntwo\n");
  // ends_with, since stderr opens with the Following line before the end reason.
  EXPECT_TRUE(r.err.ends_with("\nweb stopped: revision #2 replaced it.\n")) << r.err;
}

TEST(LogsE2E, AStreamClosedWithoutAnEndFrameSucceeds) {
  REQUIRE_PLATFORM();
  Logs t;
  // json::array makes the one-frame script an explicit array.
  t.script(json::array({json{{"line", "only"}}}));
  auto r = t.logs({});
  EXPECT_EQ(r.exitCode, 0) << r.all();
  EXPECT_EQ(r.out, "only\n");
  // A stream that just closes still exits 0, with a closing notice on stderr.
  EXPECT_TRUE(r.err.ends_with("\nThe connection to the platform closed.\n")) << r.err;
}

TEST(LogsE2E, OutputThatCannotBeWrittenEndsTheFollow) {
  REQUIRE_PLATFORM();
  Logs t;
  // A live stream that would never end on its own.
  platformRequest(t.lp, "PUT", "/_admin/log-simulation", R"({"intervalMs":50})");
  // exec replaces the shell with tess, so the exit code is its own; $0 is the binary, "$@" the
  // rest, and stdout on /dev/full makes every write fail with no space left.
  auto r = t.box.run("/bin/sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", TESS_BIN, "logs", "web", "--endpoint",
                                 t.lp.url(), "--app", "shop"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.ends_with("tess: could not write to standard output: no space left on device\n")) << r.err;
}

TEST(LogsE2E, AReaderThatGoesAwayEndsTheFollowQuietlyAsAPipeExpects) {
  REQUIRE_PLATFORM();
  Logs t;
  platformRequest(t.lp, "PUT", "/_admin/log-simulation", R"({"intervalMs":20})");
  // head exits after two lines, so tess's next write hits a closed pipe; PIPESTATUS[0] reports its
  // status, and r.exitCode is that of the echo.
  auto r = t.box.run("/bin/bash", {"-c", "\"$0\" \"$@\" | head -2; echo \"status ${PIPESTATUS[0]}\" >&2", TESS_BIN,
                                   "logs", "web", "--endpoint", t.lp.url(), "--app", "shop"});
  EXPECT_EQ(r.exitCode, 0) << r.all();
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  // 141 is 128 plus SIGPIPE's 13, and tess printed nothing after the Following line.
  EXPECT_EQ(r.err, "Following shop/web on " + t.lp.url() + "\nstatus 141\n");
}

TEST(LogsE2E, ALineOverOneMebibyteEndsTheCommand) {
  REQUIRE_PLATFORM();
  Logs t;
  // under is 1,048,476 bytes, 100 below the 1,048,576 limit; the second line, at 1,048,577, is one
  // byte over.
  std::string under((1 << 20) - 100, 'a');
  t.script({json{{"line", under}}, json{{"line", std::string((1 << 20) + 1, 'b')}}, json{{"line", "never"}}});
  auto r = t.logs({});
  EXPECT_EQ(r.exitCode, 1);
  // The line under the limit is printed whole before the long one ends the command, and "never" is
  // not reached.
  EXPECT_EQ(r.out, under + "\n");
  EXPECT_TRUE(has(r.err, "tess: read the log stream: line longer than 1048576 bytes")) << r.err.substr(0, 500);
}

TEST(LogsE2E, RefusalsAreWordedByTheCommand) {
  REQUIRE_PLATFORM();
  const std::string path = "/cli/applications/shop/services/web/logs";
  struct Case {
    json fault;
    std::string want;  // after "tess: ", with {url} for the endpoint
  };
  // A 404 with no body blames the platform's age; with an error body the platform's words are
  // used. A 503 with Retry-After 1 and times -1 answers every request that way, so the waits and
  // retries end in the hint; without the header, no retry hint is added.
  std::vector<Case> cases = {
      {{{"status", 404}}, "{url} cannot stream logs \u2014 `tess logs` needs a newer platform"},
      {{{"status", 404}, {"body", R"({"error":"application \"shop\" has no service \"web\""})"}},
       "application \"shop\" has no service \"web\""},
      // Asked again after each wait, a few times, then worded.
      {{{"status", 503}, {"headers", {{"Retry-After", "1"}}}, {"body", R"({"error":"logs are paused."})"}, {"times", -1}},
       "logs are paused. Try again in 1s"},
      {{{"status", 503}, {"body", R"({"error":"logs are paused."})"}}, "logs are paused."},
      {{{"status", 409}, {"body", R"({"error":"ambiguous"})"}}, "ambiguous"},
  };
  // A fresh fixture for each case, so no fault carries over into the next.
  for (auto& c : cases) {
    Logs t;
    json f = c.fault;
    // Each fault answers the logs path directly, in place of the stream.
    f["kind"] = "answer";
    f["path"] = path;
    t.fault(f);
    auto r = t.logs({});
    std::string want = c.want;
    // 5 is the length of "{url}".
    if (auto at = want.find("{url}"); at != std::string::npos) want.replace(at, 5, t.lp.url());
    EXPECT_EQ(r.exitCode, 1);
    // The Following line comes first, so each refusal arrives after the command has announced the
    // follow.
    EXPECT_EQ(r.err, "Following shop/web on " + t.lp.url() + "\ntess: " + want + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// A stream that drops, cut or silent past the limit (shortened here), is joined again
// from now: the history already shown is not replayed.
TEST(LogsE2E, ADroppedStreamIsJoinedAgainFromNow) {
  REQUIRE_PLATFORM();
  Logs t;
  // One line, then silence; one line, then a reset; one line and a clean end.
  for (auto sc : {R"({"service": "web", "lines": [{"line": "one"}], "holdMs": 60000})",
                  R"({"service": "web", "lines": [{"line": "two"}], "clean": false})",
                  R"({"service": "web", "lines": [{"line": "three"}]})"})
    ASSERT_EQ(platformRequest(t.lp, "POST", "/_admin/log-scripts", sc).status, 204);
  // The silence limit is cut to 1000 ms, so the first script's 60 s hold counts as a drop.
  auto r = t.logs({}, {.env = {{"TESS_TEST_STREAM_SILENCE_MS", "1000"}}});
  EXPECT_EQ(r.exitCode, 0) << r.all();
  EXPECT_EQ(r.out, "one\ntwo\nthree\n");
  const std::string lost = "Lost the connection. Joining the log again; lines logged meanwhile are not shown.\n";
  // One lost notice for the silence, one for the reset, then the third script's clean close.
  EXPECT_EQ(r.err, "Following shop/web on " + t.lp.url() + "\n" + lost + lost +
                       "The connection to the platform closed.\n");
  // Only the first request asks for 200 lines of history; each rejoin asks for tail=0, which is
  // why "one" and "two" are not printed twice.
  EXPECT_EQ(t.targets("/logs"), (std::vector<std::string>{"/cli/applications/shop/services/web/logs?tail=200",
                                                          "/cli/applications/shop/services/web/logs?tail=0",
                                                          "/cli/applications/shop/services/web/logs?tail=0"}));
}

// Drops in a row have a bound, after which the command says the stream is gone.
TEST(LogsE2E, AStreamThatKeepsFallingSilentEndsClearly) {
  REQUIRE_PLATFORM();
  Logs t;
  // times -1 gives every request the same one line followed by silence.
  ASSERT_EQ(platformRequest(t.lp, "POST", "/_admin/log-scripts",
                            R"({"service": "web", "lines": [{"line": "hello"}], "holdMs": 60000, "times": -1})")
                .status,
            204);
  auto r = t.logs({}, {.env = {{"TESS_TEST_STREAM_SILENCE_MS", "500"}}});
  EXPECT_EQ(r.exitCode, 1) << r.all();
  // Six requests in all, the first and its rejoins, before the command gives up.
  EXPECT_EQ(t.targets("/logs").size(), 6u) << r.all();
  EXPECT_TRUE(r.err.ends_with("tess: the link to the platform dropped and did not come back\n"
                              "The log of shop/web stopped there; run `tess logs web` to follow it again\n"))
      << r.err;
}

TEST(LogsE2E, AnApplicationInTwoOrganizationsAsksForOrg) {
  REQUIRE_PLATFORM();
  Logs t;
  // The same slug in both organizations, so a lookup by name alone finds two.
  for (auto org : {"acme", "beta"}) {
    t.addOrganization(org);
    t.createApp("twin", org);
  }
  // No --org is passed, so the command cannot choose and lists the organizations instead.
  auto r = t.box.tess({"logs", "--endpoint", t.lp.url(), "--app", "twin", "web"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(has(r.err, "tess: application \"twin\" exists in more than one of your organizations:\n"
                         "Pass --org with one of: [acme beta]\n"))
      << r.err;
}

}  // namespace
}  // namespace tess::e2e
