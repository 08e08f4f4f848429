/*
 * Drives client::followProgress, the rollout controls and readRevision against an in-process local
 * platform server, checking how progress lines become frames and a final verdict. StreamPlatform
 * starts a server, builds a client from the server's URL and token, and sets every pace delay to
 * zero so simulated revisions move at once. Tests then start a revision and may queue a stream
 * script or a fault that shapes the server's answer. They then call follow to collect the frames
 * and the verdict. Each test builds its own StreamPlatform, so no server state carries from one
 * test to the next.
 */
#include "tessclient/client/progress_stream.h"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "localplatform/revisions.h"
#include "localplatform/server.h"
#include "localplatform/state.h"
#include "tessclient/client/rollout_control.h"

using namespace tess;
using namespace std::chrono_literals;
using client::APIError;
using client::ProgressFrame;
using localplatform::Fault;
using localplatform::StreamScript;

namespace {

// Shared context for calls that are never cancelled; the cancelling test derives its own context
// from it.
const base::Context background = base::Context::background();

// Member order matters: server is declared before cl, so the server is started before the client
// is built from its URL and token.
struct StreamPlatform {
  std::unique_ptr<localplatform::Server> server;
  client::Client cl;

  StreamPlatform() : server(start()), cl(client::Client(server->baseURL(), server->token())) {
    // Every delay is zero so a simulated revision reaches its verdict without waiting; tests that
    // need a revision to stay queued raise queueMs afterwards.
    localplatform::Pace fast{.queueMs = 0, .stepMs = 0, .builtMs = 0, .rolloutMs = 0, .healthyAfterMs = 0};
    EXPECT_TRUE(localplatform::setPace(server->state(), fast));
  }
  static std::unique_ptr<localplatform::Server> start() {
    localplatform::ServerOptions o;
    // Port 0 lets the server take any free port, so several test servers never clash on a fixed
    // one.
    o.port = 0;
    return localplatform::Server::start(std::move(o)).value();
  }
  // Defaults the app to "demo", which follow and the tested request paths assume, and returns the
  // new revision's id taken from the answer.
  std::string revision(localplatform::RevisionSpec plan = {}) {
    if (plan.app.empty()) plan.app = "demo";
    plan.baseURL = server->baseURL();
    return localplatform::startRevision(server->state(), plan).value()["id"].get<std::string>();
  }
  // Queues a script the server uses for the revision it names; a refused script fails the test
  // without stopping it.
  void script(StreamScript sc) { EXPECT_TRUE(localplatform::addStreamScript(server->state(), sc)); }
};

// One follow's outcome: the verdict (the end text, empty when the stream stops without one, or the
// error) and every frame the callback received, in arrival order.
struct Followed {
  base::Result<std::string> verdict;
  std::vector<ProgressFrame> frames;
};

Followed follow(StreamPlatform& p, const std::string& id, client::ProgressOptions opts = {},
                base::Context ctx = base::Context::background()) {
  Followed f{std::string(), {}};
  // The callback appends through the reference to f, so frames keep the order in which the stream
  // delivered them.
  f.verdict = client::followProgress(
      ctx, p.cl, "demo", id, [&](ProgressFrame fr) { f.frames.push_back(std::move(fr)); }, opts);
  return f;
}

}  // namespace

TEST(ProgressStream, SkipsWhatCarriesNothingAndStopsAtTheEndFrame) {
  StreamPlatform p;
  std::string id = p.revision();
  // Of these thirteen lines only four give frames. Blank, whitespace, non-JSON and non-object
  // lines, the ping, a service without a line and a non-string status are all dropped. The \r
  // before the newline is trimmed, so the line still reads "x". An end with empty text does not
  // stop reading and keeps its built status as a frame. The "Done." end stops reading, so its
  // running status and the line after it never arrive.
  p.script({.revision = id,
            .lines = {"", "   ", "not json", "[1,2]", R"({"ping":true,"line":"x"})", R"({"service":"web"})",
                      R"({"status":5})", "{\"service\":\"web\",\"line\":\"x\"}\r", R"({"status":"building"})",
                      R"({"end":"","status":"built"})", R"({"superseded":{"by":7}})",
                      R"({"end":"Done.","status":"running"})", R"({"status":"never seen"})"},
            .clean = true});
  auto f = follow(p, id);
  ASSERT_TRUE(f.verdict) << f.verdict.error().text();
  EXPECT_EQ(*f.verdict, "Done.");
  // The four frames are the web line, building, built from the empty end, and the superseded
  // notice.
  ASSERT_EQ(f.frames.size(), 4u);
  EXPECT_EQ(f.frames[0].service, "web");
  EXPECT_EQ(f.frames[0].line, "x");
  EXPECT_EQ(f.frames[1].status.word, "building");
  EXPECT_EQ(f.frames[2].status.word, "built");
  ASSERT_TRUE(f.frames[3].superseded);
  EXPECT_EQ(f.frames[3].superseded->by, 7);
}

TEST(ProgressStream, ABuildLineWithInvalidUTF8ArrivesWithReplacementCharacters) {
  StreamPlatform p;
  std::string id = p.revision();
  // A Latin-1 byte and a UTF-8 sequence cut short, as a build tool may print them.
  auto hex = [](std::string_view bytes) {
    std::string h;
    // Each byte becomes two lowercase hex digits, e.g. a newline byte 0x0a turns into "0a", so
    // invalid bytes survive the trip through the script untouched.
    for (unsigned char c : bytes) h += fmt::format("{:02x}", c);
    return h;
  };
  // hexLines marks every line as hex, so the server sends the decoded raw bytes, invalid ones
  // included.
  p.script({.revision = id,
            .lines = {hex("{\"service\":\"web\",\"line\":\"caf\xe9 \xe2\x9c ok\"}"), hex(R"({"end":"Done."})")},
            .clean = true,
            .hexLines = true});
  auto f = follow(p, id);
  ASSERT_TRUE(f.verdict) << f.verdict.error().text();
  ASSERT_EQ(f.frames.size(), 1u);
  // The lone byte and each of the two bytes of the cut-short sequence become one U+FFFD each, and
  // the rest of the text is kept.
  EXPECT_EQ(f.frames[0].line, "caf\uFFFD \uFFFD\uFFFD ok");
}

TEST(ProgressStream, EndWithoutVerdict) {
  StreamPlatform p;
  std::string id = p.revision();
  // A clean end is no error; a stream cut off mid-answer is one while the context lives.
  p.script({.revision = id, .lines = {R"({"status":"pending"})"}, .clean = true});
  auto clean = follow(p, id);
  ASSERT_TRUE(clean.verdict) << clean.verdict.error().text();
  // A clean close without an end frame yields an empty verdict rather than an error, and the
  // single pending frame still arrives.
  EXPECT_EQ(*clean.verdict, "");
  EXPECT_EQ(clean.frames.size(), 1u);

  p.script({.revision = id, .lines = {R"({"status":"pending"})"}, .clean = false});
  auto dropped = follow(p, id);
  EXPECT_FALSE(dropped.verdict);
}

TEST(ProgressStream, CancellingMidStreamGivesNoVerdictAndNoError) {
  StreamPlatform p;
  std::string id = p.revision();
  // holdMs keeps the connection open for a minute after the building line, so only the cancel can
  // end this follow in reasonable time.
  p.script({.revision = id, .lines = {R"({"status":"building"})"}, .holdMs = 60000, .clean = true});
  auto ctx = background.withCancel();
  std::vector<ProgressFrame> frames;
  auto verdict = client::followProgress(
      ctx, p.cl, "demo", id,
      [&](ProgressFrame f) {
        frames.push_back(f);
        // The cancel comes from a detached thread 50 ms later. The callback returns at once, so
        // reading is waiting in the held stream when the cancel lands. The thread captures ctx by
        // value.
        std::thread([ctx] {
          std::this_thread::sleep_for(50ms);
          ctx.cancel();
        }).detach();
      },
      {});
  // A cancel by the caller is no failure: the verdict is an empty string, the same as after a
  // clean end.
  ASSERT_TRUE(verdict) << verdict.error().text();
  EXPECT_EQ(*verdict, "");
  EXPECT_EQ(frames.size(), 1u);
}

TEST(ProgressStream, LineOverOneMebibyteEndsTheReading) {
  StreamPlatform p;
  std::string id = p.revision();
  // The payload alone is ten bytes over maxProgressLine, so the whole line is over the limit
  // whatever the JSON framing adds.
  std::string huge = R"({"line":")" + std::string(client::maxProgressLine + 10, 'a') + R"("})";
  p.script({.revision = id, .lines = {R"({"status":"building"})", huge, R"({"end":"x"})"}, .clean = true});
  auto f = follow(p, id);
  // Reading stops with an error at the long line, so the end frame after it is never reached and
  // only the building frame got through.
  EXPECT_FALSE(f.verdict);
  EXPECT_EQ(f.frames.size(), 1u);
}

TEST(ProgressStream, ErrorAnswersBecomeAPIErrors) {
  StreamPlatform p;
  std::string id = p.revision();
  std::string path = "/cli/applications/demo/deployments/" + id + "/progress";
  struct Case {
    Fault fault;
    int status;
    bool explained;
    std::vector<std::string> orgs;
    base::Duration retry;
  };
  // A bare 404 whose body explains nothing; a 409 whose JSON body lists the organizations to
  // choose from; a 503 whose Retry-After of 30 must come back as a 30-second retryAfter.
  std::vector<Case> cases = {
      {{.path = path, .status = 404}, 404, false, {}, 0s},
      {{.path = path, .status = 409, .body = R"({"error":"ambiguous","organizations":["a","b"]})"}, 409, true, {"a", "b"}, 0s},
      {{.path = path, .status = 503, .headers = {{"Retry-After", "30"}}, .body = R"({"error":"busy"})"}, 503, true, {}, 30s},
  };
  for (auto& c : cases) {
    // The fault is queued just before the follow it is meant to answer, on the exact progress
    // path.
    p.server->script().add(c.fault);
    auto f = follow(p, id);
    ASSERT_FALSE(f.verdict);
    // A null result means the failure carries no APIError, and the assertion then prints the whole
    // error text.
    auto* api = f.verdict.error().find<APIError>();
    ASSERT_NE(api, nullptr) << f.verdict.error().text();
    EXPECT_EQ(api->status, c.status);
    EXPECT_EQ(api->explained, c.explained);
    EXPECT_EQ(api->organizations, c.orgs);
    EXPECT_EQ(api->retryAfter, c.retry);
  }
}

TEST(ProgressStream, QueryCarriesOnlyWhatIsSet) {
  struct Case {
    client::ProgressOptions opts;
    std::string query;
  };
  // Keys come out sorted and a space in org becomes '+'. In these cases terminal=0 or terminal=1
  // appears only together with onInterrupt, following hasTerminal. Empty options give an empty
  // query.
  std::vector<Case> cases = {
      {{}, ""},
      {{.onInterrupt = "detach"}, "onInterrupt=detach&terminal=0"},
      {{.org = "my org"}, "org=my+org"},
      {{.org = "acme", .onInterrupt = "terminate", .hasTerminal = true}, "onInterrupt=terminate&org=acme&terminal=1"},
  };
  for (auto& c : cases) EXPECT_EQ(c.opts.query(), c.query);

  StreamPlatform p;
  std::string id = p.revision();
  p.script({.revision = id, .lines = {R"({"end":"x"})"}, .clean = true});
  ASSERT_TRUE(follow(p, id).verdict);
  // The last logged request is the follow just made; with default options its target has no query
  // string and it asks for newline-delimited JSON.
  auto log = p.server->script().requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().target, "/cli/applications/demo/deployments/" + id + "/progress");
  auto accept = localplatform::findHeader(log.back().headers, "Accept");
  EXPECT_EQ(accept.value_or(""), "application/x-ndjson");
}

TEST(ProgressStream, FollowsASimulatedRevisionToItsVerdict) {
  StreamPlatform p;
  // One web service with a two-line Dockerfile and port 80, so the simulated build prints output
  // and the running revision reports an endpoint.
  std::string id = p.revision({.services = {{"web", "FROM alpine\nRUN echo hi\n", {80}}}});
  auto f = follow(p, id);
  ASSERT_TRUE(f.verdict) << f.verdict.error().text();
  EXPECT_EQ(*f.verdict, "Deployment #1 is running.");
  std::vector<std::string> statuses;
  bool sawLine = false, sawEndpoints = false;
  for (auto& fr : f.frames) {
    // Frames without a status, such as build lines and endpoint news, are skipped so the status
    // sequence can be compared whole.
    if (!fr.status.empty()) statuses.push_back(fr.status.word);
    sawLine |= fr.service == "web" && !fr.line.empty();
    sawEndpoints |= !fr.endpoints.empty();
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"pending", "building", "built", "deploying", "running"}));
  EXPECT_TRUE(sawLine);
  EXPECT_TRUE(sawEndpoints);

  auto rev = client::readRevision(background, p.cl, "demo", id, "");
  ASSERT_TRUE(rev) << rev.error().text();
  EXPECT_EQ(rev->status.word, "running");
  EXPECT_EQ(rev->sequence, 1);
}

TEST(RolloutControl, CancelDetachAndRefusals) {
  StreamPlatform p;
  // A one-minute queue delay keeps the revision pending, so detach and cancel both find it
  // unfinished.
  localplatform::Pace slow{.queueMs = 60000};
  EXPECT_TRUE(localplatform::setPace(p.server->state(), slow));
  std::string id = p.revision();

  // Detach comes first; the detached revision can still be cancelled afterwards, and the cancel
  // reports sequence 1.
  auto detached = client::detachDeployment(background, p.cl, "demo", id, "");
  ASSERT_TRUE(detached) << detached.error().text();
  EXPECT_TRUE(detached->detached);

  auto cancelled = client::cancelDeployment(background, p.cl, "demo", id, "");
  ASSERT_TRUE(cancelled) << cancelled.error().text();
  EXPECT_EQ(cancelled->status.word, "cancelled");
  EXPECT_EQ(cancelled->sequence, 1);

  // A second cancel is refused with 409, and the APIError carries the revision's current status,
  // cancelled.
  auto again = client::cancelDeployment(background, p.cl, "demo", id, "");
  ASSERT_FALSE(again);
  auto* api = again.error().find<APIError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->status, 409);
  EXPECT_EQ(api->revisionStatus.word, "cancelled");

  // The cancelled revision's stream ends with its verdict.
  auto f = follow(p, id);
  ASSERT_TRUE(f.verdict);
  EXPECT_EQ(*f.verdict, "Deployment #1 was cancelled.");
}

TEST(RolloutControl, ANewerRevisionSupersedesAnUnfinishedOne) {
  StreamPlatform p;
  EXPECT_TRUE(localplatform::setPace(p.server->state(), localplatform::Pace{.queueMs = 60000}));
  // Both revisions target deployment "main" while the long queue delay keeps the first unfinished,
  // so the second, sequence 2, supersedes it.
  std::string first = p.revision({.deployment = "main"});
  p.revision({.deployment = "main"});
  auto f = follow(p, first);
  // The superseded revision's stream still ends with a verdict, and a superseded notice naming
  // sequence 2 appears among its frames.
  ASSERT_TRUE(f.verdict);
  bool superseded = false;
  for (auto& fr : f.frames) superseded |= fr.superseded && fr.superseded->by == 2;
  EXPECT_TRUE(superseded);
  auto rev = client::readRevision(background, p.cl, "demo", first, "");
  ASSERT_TRUE(rev);
  // Read back, the superseded revision is rolled_back and names 2 in supersededBy.
  EXPECT_EQ(rev->status.word, "rolled_back");
  EXPECT_EQ(rev->supersededBy.value_or(0), 2);
}

TEST(RolloutControl, RevisionsOfOtherOrganizationsStayHidden) {
  StreamPlatform p;
  std::string mine = p.revision({.org = "local"});
  std::string theirs = p.revision({.org = "someone-else"});
  EXPECT_TRUE(client::readRevision(background, p.cl, "demo", mine, ""));
  EXPECT_TRUE(client::readRevision(background, p.cl, "demo", mine, "local"));
  // Three lookups that must all fail alike: my revision under the other org, theirs with no org,
  // and theirs under its own org. In each case read gives 404, and cancel and follow fail as well.
  for (auto [id, org] : {std::pair{mine, "someone-else"}, std::pair{theirs, ""}, std::pair{theirs, "someone-else"}}) {
    auto rev = client::readRevision(background, p.cl, "demo", id, org);
    ASSERT_FALSE(rev);
    auto* api = rev.error().find<APIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->status, 404);
    EXPECT_FALSE(client::cancelDeployment(background, p.cl, "demo", id, org));
    EXPECT_FALSE(follow(p, id, {.org = org}).verdict);
  }
}

TEST(ProgressStream, ARejoinStartsFromWhereTheRevisionStands) {
  StreamPlatform p;
  std::string id = p.revision({.services = {{"web", "FROM alpine\nRUN make\n", {80}}}});
  // dropAfter 2 cuts the platform's own stream after two frames, so the first follow fails with
  // pending and building in hand.
  p.script({.revision = id, .dropAfter = 2});
  auto first = follow(p, id);
  EXPECT_FALSE(first.verdict);
  ASSERT_EQ(first.frames.size(), 2u);
  EXPECT_EQ(first.frames[0].status.word, "pending");
  EXPECT_EQ(first.frames[1].status.word, "building");

  // The build is over by now: the rejoin gets the current status and the news, not
  // the build output again.
  auto again = follow(p, id);
  ASSERT_TRUE(again.verdict) << again.verdict.error().text();
  EXPECT_EQ(*again.verdict, "Deployment #1 is running.");
  // The rejoin gets just two frames: the current running status, then the endpoint news.
  ASSERT_EQ(again.frames.size(), 2u);
  EXPECT_EQ(again.frames[0].status.word, "running");
  EXPECT_EQ(again.frames[1].endpoints.size(), 1u);
}
