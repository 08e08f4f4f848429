// The WebSocket client against the local platform's server: messages both ways, the
// close code, TLS verified as the HTTP client verifies it, and a refused dial.
#include "net/websocket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "os/atomic_file.h"
#include "localplatform/test_server.h"
#include "localplatform/tls_certificate.h"
#include "support/connect_proxy.h"
#include "support/scoped_env.h"

namespace tess::net {
namespace {

using localplatform::Access;
using localplatform::ServerOptions;
using localplatform::TestServer;

// An echo route that reports the client's close code back through `closeCode`.
ServerOptions echoing(ServerOptions o, std::shared_ptr<std::atomic<int>> closeCode) {
  // The shared_ptr copied into the route keeps the atomic alive as long as the route holds it, so
  // the server's handler and the test share one counter.
  o.extraRoutes = [closeCode](localplatform::Router& r, localplatform::State&) {
    r.add(
        "GET", "/echo",
        [closeCode](localplatform::Request&, localplatform::Reply& rep) {
          // When the upgrade yields no peer, the handler returns at once and echoes nothing.
          auto peer = rep.acceptWebSocket();
          if (!peer) return;
          while (auto m = peer->read()) peer->writeBinary(std::string(m->binary ? "b:" : "t:") + m->data);
          // This runs only once read() stops returning messages, after the client's close, so the
          // tests read the value after stopping the server.
          closeCode->store(peer->closeCode());
        },
        Access::Public);
  };
  return o;
}

// Returns null when the error holds no TransportFailure, so callers check for presence before
// dereferencing the kind.
const FailureKind* kindOf(const base::Error& e) {
  auto* f = e.find<TransportFailure>();
  return f ? &f->kind : nullptr;
}

TEST(WebSocket, ExchangesBinaryMessagesAndClosesNormally) {
  auto code = std::make_shared<std::atomic<int>>(-1);
  TestServer s(echoing({}, code));
  auto ctx = base::Context::background();
  auto ws = WebSocket::dial(ctx, s.url("/echo"), {});
  ASSERT_TRUE(ws) << ws.error().text();
  // 200000 bytes is above 65535, so the frame needs the 8-byte extended length of RFC 6455. The
  // echo of 200002 bytes stays under the default read limit of 1048576.
  std::string big(200000, 'z');
  // A leading NUL shows the payload is carried by length and not cut at the first zero byte.
  big[0] = '\0';
  ASSERT_TRUE((*ws)->writeBinary(ctx, big));
  auto m = (*ws)->read(ctx);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_TRUE(m->binary);
  EXPECT_TRUE(m->data == "b:" + big);
  EXPECT_TRUE((*ws)->close(1000));
  s->stop();
  // 1000 is the normal-closure code: the server saw the code that close(1000) sent.
  EXPECT_EQ(code->load(), 1000);
}

TEST(WebSocket, TLSVerifiedLikeTheHTTPClient) {
  auto pair = localplatform::makeSelfSignedCertificate({"localhost"}).value();
  std::string dir = ::testing::TempDir();
  std::string cert = dir + "tess-ws-cert.pem", key = dir + "tess-ws-key.pem";
  ASSERT_TRUE(os::writeFileAtomic(cert, pair.certPEM, 0644));
  ASSERT_TRUE(os::writeFileAtomic(key, pair.keyPEM, 0600));
  TestServer s(echoing({.tlsCertFile = cert, .tlsKeyFile = key}, std::make_shared<std::atomic<int>>(0)));
  auto ctx = base::Context::background();
  std::string byName = fmt::format("https://localhost:{}/echo", s->port());

  ::unsetenv("SSL_CERT_FILE");
  auto untrusted = WebSocket::dial(ctx, byName, {});
  ASSERT_FALSE(untrusted);
  ASSERT_NE(kindOf(untrusted.error()), nullptr) << untrusted.error().text();
  EXPECT_EQ(*kindOf(untrusted.error()), FailureKind::Certificate) << untrusted.error().text();

  ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
  auto trusted = WebSocket::dial(ctx, byName, {});
  ASSERT_TRUE(trusted) << trusted.error().text();
  ASSERT_TRUE((*trusted)->writeBinary(ctx, "hi"));
  EXPECT_EQ((*trusted)->read(ctx).value().data, "b:hi");
  (void)(*trusted)->close();

  // The certificate names localhost only: the address itself does not verify.
  auto byAddress = WebSocket::dial(ctx, s.url("/echo"), {});
  ::unsetenv("SSL_CERT_FILE");
  // SSL_CERT_FILE was still set during this dial, so the certificate was trusted and the
  // Certificate failure comes from the host-name check alone.
  ASSERT_FALSE(byAddress);
  ASSERT_NE(kindOf(byAddress.error()), nullptr) << byAddress.error().text();
  EXPECT_EQ(*kindOf(byAddress.error()), FailureKind::Certificate);
  std::remove(cert.c_str());
  std::remove(key.c_str());
}

TEST(WebSocket, ARefusedDialCarriesATransportFailure) {
  // Nothing listens on this port, so the TCP connect is refused, and the error keeps the dialled
  // URL unchanged.
  std::string url = fmt::format("http://127.0.0.1:{}/echo", localplatform::closedLoopbackPort());
  auto ws = WebSocket::dial(base::Context::background(), url, {});
  ASSERT_FALSE(ws);
  auto* f = ws.error().find<TransportFailure>();
  ASSERT_NE(f, nullptr) << ws.error().text();
  EXPECT_EQ(f->kind, FailureKind::Refused);
  EXPECT_EQ(f->url, url);
}

// Behind a proxy the session is tunnelled with CONNECT, with the credentials of the
// proxy's URL; a proxy that is not there is the one named.
TEST(WebSocket, DialledThroughTheProxyOfTheEnvironment) {
  // Clears the proxy variables so that the host's own settings cannot route these dials.
  testing::ScopedEnv clean(testing::noProxyVariables());
  auto code = std::make_shared<std::atomic<int>>(-1);
  TestServer s(echoing({}, code));
  testing::ConnectProxy proxy("user", "pw");
  {
    // The inner scope closes the session before the proxy's record is checked.
    testing::ScopedEnv env({{"HTTP_PROXY", proxy.urlWith("user", "pw")}});
    auto ctx = base::Context::background();
    auto ws = WebSocket::dial(ctx, s.url("/echo"), {});
    ASSERT_TRUE(ws) << ws.error().text();
    ASSERT_TRUE((*ws)->writeBinary(ctx, "via"));
    EXPECT_EQ((*ws)->read(ctx).value().data, "b:via");
    EXPECT_TRUE((*ws)->close(1000));
  }
  // Exactly one request reached the proxy: a CONNECT to the server's host and port, carrying Basic
  // credentials taken from the proxy URL's user part.
  ASSERT_EQ(proxy.seen().size(), 1u);
  EXPECT_EQ(proxy.seen()[0].method, "CONNECT");
  EXPECT_EQ(proxy.seen()[0].target, fmt::format("127.0.0.1:{}", s->port()));
  EXPECT_EQ(proxy.seen()[0].authorization, "Basic dXNlcjpwdw==");

  // The same proxy without credentials in its URL answers 407, which the dial reports as
  // ProxyRejected with that status.
  testing::ScopedEnv noCredentials({{"HTTP_PROXY", proxy.url()}});
  auto refused = WebSocket::dial(base::Context::background(), s.url("/echo"), {});
  ASSERT_FALSE(refused);
  auto* f = refused.error().find<TransportFailure>();
  ASSERT_NE(f, nullptr) << refused.error().text();
  EXPECT_EQ(f->kind, FailureKind::ProxyRejected);
  EXPECT_EQ(f->status, 407);

  // A proxy on a closed port fails as Refused, and the error names the proxy rather than the
  // target.
  std::string gone = fmt::format("http://127.0.0.1:{}", localplatform::closedLoopbackPort());
  testing::ScopedEnv missing({{"HTTP_PROXY", gone}});
  auto unreachable = WebSocket::dial(base::Context::background(), s.url("/echo"), {});
  ASSERT_FALSE(unreachable);
  f = unreachable.error().find<TransportFailure>();
  ASSERT_NE(f, nullptr) << unreachable.error().text();
  EXPECT_EQ(f->kind, FailureKind::Refused);
  EXPECT_EQ(f->proxy, gone);
}

// Ctrl-C cancels the context of a pending read: the peer still gets a normal
// close rather than a vanished connection.
TEST(WebSocket, ACancelledReadClosesNormally) {
  auto code = std::make_shared<std::atomic<int>>(-1);
  TestServer s(echoing({}, code));
  // The same cancellable context serves the dial, so the interrupting thread is started only after
  // the dial has returned.
  auto ctx = base::Context::background().withCancel();
  auto ws = WebSocket::dial(ctx, s.url("/echo"), {});
  ASSERT_TRUE(ws) << ws.error().text();
  // The test writes nothing, so the read can only wait until the cancel 100 ms later ends it.
  std::thread interrupt([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.cancel(base::errCanceled);
  });
  auto m = (*ws)->read(ctx);
  interrupt.join();
  ASSERT_FALSE(m);
  (void)(*ws)->close(1000);
  s->stop();
  EXPECT_EQ(code->load(), 1000);
}

}  // namespace
}  // namespace tess::net
