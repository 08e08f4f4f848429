// The exec session against an in-process server whose session handler is scripted
// per test: how incoming frames are handled, a bad exit frame, the read limit, a
// refused handshake, and cancellation of a pending read.
#include "tessclient/client/exec_session.h"

#include <gtest/gtest.h>

#include <thread>

#include "localplatform/test_server.h"

namespace tess::client {
namespace {

using namespace std::chrono_literals;
using localplatform::WebSocketPeer;

// Sets up a test server with token t0k and one extra route under /x. A GET on the exec path is
// upgraded to a WebSocket and handed to the test's session script.
struct Scripted {
  localplatform::TestServer server;
  explicit Scripted(std::function<void(WebSocketPeer&)> session)
      : server(localplatform::ServerOptions{
            .token = "t0k",
            .extraRoutes = [session](localplatform::Router& r, localplatform::State&) {
              r.add("GET", "/x/cli/applications/{app}/deployments/{deployment}/services/{service}/exec",
                    [session](localplatform::Request&, localplatform::Reply& rep) {
                      if (auto peer = rep.acceptWebSocket()) session(*peer);
                    });
            }}) {}
  // The base includes /x so that exec's URL reaches the route registered above.
  Client client() const { return Client(server.base() + "/x", "t0k"); }
};

// Opens a session running "true" in service web of deployment main of app shop, using a context
// that never ends unless one is passed in.
base::Result<std::shared_ptr<ExecSession>> open(const Scripted& s, const base::Context& ctx = base::Context::background()) {
  return exec(ctx, s.client(), "shop", "main", "web", ExecOptions{.command = {"true"}});
}

// The sinks append and never fail, so copy can end only through the connection or the context.
struct Captured {
  std::string out, err;
  OutputSink outSink() {
    return [this](std::string_view d) -> base::Result<void> {
      out += d;
      return {};
    };
  }
  OutputSink errSink() {
    return [this](std::string_view d) -> base::Result<void> {
      err += d;
      return {};
    };
  }
};

TEST(ExecSession, OutputKeepsComingAfterTheExitFrameAndOddFramesAreIgnored) {
  Scripted s([](WebSocketPeer& p) {
    // The empty frame and kind 9 are ignored, and kinds 1 and 2 go to out and err. Exit 7 is
    // recorded, and the later "c" still reaches out before the close ends copy with 7.
    p.writeBinary("");
    p.writeBinary("\x09whatever");
    p.writeBinary("\x01" "a");
    p.writeBinary("\x02" "b");
    p.writeBinary("\x03{\"code\":7}");
    p.writeBinary("\x01" "c");
    p.close(1000);
  });
  auto session = open(s);
  ASSERT_TRUE(session) << session.error().text();
  Captured c;
  auto code = (*session)->copy(c.outSink(), c.errSink());
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(*code, 7);
  EXPECT_EQ(c.out, "ac");
  EXPECT_EQ(c.err, "b");
  EXPECT_TRUE((*session)->exited());
}

TEST(ExecSession, BrokenSessionsEndWithTheirReason) {
  struct Case {
    std::string name;
    std::function<void(WebSocketPeer&)> session;
    std::string want;
  };
  // Each script returns without an exit frame, and the connection then ends. This is what the
  // "closed before exit" case relies on.
  std::vector<Case> cases = {
      {"bad exit frame", [](WebSocketPeer& p) { p.writeBinary("\x03{\"code\":\"three\"}"); }, "bad exit frame: "},
      {"exit frame not JSON", [](WebSocketPeer& p) { p.writeBinary("\x03oops"); }, "bad exit frame: "},
      {"status that would wrap to 0", [](WebSocketPeer& p) { p.writeBinary("\x03{\"code\":4294967296}"); },
       "bad exit frame: "},
      {"closed before exit", [](WebSocketPeer& p) { p.writeBinary("\x01partial"); },
       "the exec connection closed before the command ended: "},
      {"message over the read limit",
       [](WebSocketPeer& p) { p.writeBinary("\x01" + std::string(execReadLimit, 'x')); },
       "the exec connection closed before the command ended: websocket: read limit exceeded"},
  };
  for (auto& c : cases) {
    Scripted s(c.session);
    auto session = open(s);
    ASSERT_TRUE(session) << c.name;
    Captured out;
    auto code = (*session)->copy(out.outSink(), out.errSink());
    ASSERT_FALSE(code) << c.name;
    EXPECT_TRUE(code.error().text().starts_with(c.want)) << c.name << ": " << code.error().text();
  }
}

TEST(ExecSession, ARefusedHandshakeIsAnAPIError) {
  Scripted s([](WebSocketPeer&) {});
  // The fault answers the upgrade with 503, a JSON error body and Retry-After 30. exec turns all
  // three into the APIError checked below.
  s.server.fault(localplatform::Fault{.status = 503,
                                      .headers = {{"Retry-After", "30"}, {"Content-Type", "application/json"}},
                                      .body = R"({"error":"sessions are paused"})"});
  auto session = open(s);
  ASSERT_FALSE(session);
  auto* api = session.error().find<APIError>();
  ASSERT_NE(api, nullptr) << session.error().text();
  EXPECT_EQ(api->status, 503);
  EXPECT_EQ(api->message, "sessions are paused");
  EXPECT_TRUE(api->explained);
  EXPECT_EQ(api->retryAfter, std::chrono::seconds(30));
}

TEST(ExecSession, CancellingTheContextEndsAPendingRead) {
  Scripted s([](WebSocketPeer& p) { p.read(); });  // until the client goes away
  auto ctx = base::Context::background().withCancel();
  auto session = open(s, ctx);
  ASSERT_TRUE(session);
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(100ms);
    // The cancel cause "interrupted" is what copy must return, rather than a generic cancellation
    // error.
    ctx.cancel(base::Error("interrupted"));
  });
  Captured c;
  auto code = (*session)->copy(c.outSink(), c.errSink());
  canceller.join();
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().text(), "interrupted");
  // Closing still succeeds after the context has ended the read.
  EXPECT_TRUE((*session)->close());
}

TEST(ExecSession, QueryKeysAreSortedAndTheSizeTravelsOnlyWhole) {
  struct Case {
    ExecOptions o;
    std::string want;
  };
  std::vector<Case> cases = {
      {{.command = {"ls", "-la"}}, "cmd=ls&cmd=-la&tty=0"},
      {{.command = {"a b", "x&y"}, .tty = true, .cols = 80, .rows = 24, .task = "ab12", .org = "acme"},
       "cmd=a+b&cmd=x%26y&cols=80&org=acme&rows=24&task=ab12&tty=1"},
      {{.command = {"sh"}, .tty = true, .cols = 80, .rows = 0}, "cmd=sh&tty=1"},
  };
  for (auto& c : cases) EXPECT_EQ(execQuery(c.o), c.want);
}

}  // namespace
}  // namespace tess::client
