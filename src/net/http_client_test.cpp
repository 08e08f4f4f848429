/*
 * Exercises HttpClient against a local test server scripted with faults (answers, hangs, closes,
 * resets, cut uploads or bodies), and against a raw Unix socket listener in one case. The tests
 * cover status, header and body reads, line streaming, uploads from another thread, redirects, the
 * FailureKind each transport failure carries, TLS trust and name checks, cancellation, deadlines
 * and the header check. Each test builds its own server, and most build their own client.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "os/atomic_file.h"
#include "localplatform/test_server.h"
#include "net/body.h"
#include "localplatform/tls_certificate.h"

using namespace tess;
using namespace std::chrono_literals;
using localplatform::Fault;
using net::FailureKind;

namespace {

using Platform = localplatform::TestServer;
using localplatform::closedLoopbackPort;

// A GET bound to the given context, which defaults to background.
net::Request get(std::string url, base::Context ctx = base::Context::background()) {
  net::Request r;
  r.ctx = std::move(ctx);
  r.url = std::move(url);
  return r;
}

const net::TransportFailure& failureOf(const base::Error& e) {
  auto* f = e.find<net::TransportFailure>();
  // Throws instead of returning null, so the test fails with the error's own text.
  if (!f) throw std::runtime_error("no transport failure in: " + e.text());
  return *f;
}

}  // namespace

TEST(HttpClient, AnswersStatusHeadersAndBodyOverOneConnection) {
  Platform p;
  // times = 2 lets the fault answer both requests of the loop.
  p.fault({.kind = Fault::Kind::Answer, .path = "/a", .status = 418, .headers = {{"X-Thing", "one"}}, .body = "teapot",
           .times = 2});
  net::HttpClient hc;
  for (int i = 0; i < 2; ++i) {
    auto res = hc.send(get(p.url("/a"))).value();
    EXPECT_EQ(res->status(), 418);
    // The lowercase name checks that header lookup ignores case.
    EXPECT_EQ(res->header("x-thing").value_or(""), "one");
    EXPECT_EQ(res->readAll(1 << 20).value(), "teapot");
    // A zero-length read answers 0 without touching the buffer, so nullptr is accepted.
    EXPECT_EQ(res->read(nullptr, 0).value(), 0u);
  }
}

TEST(HttpClient, ReadAllStopsAtItsLimit) {
  Platform p;
  p.fault({.path = "/big", .body = std::string(100000, 'x')});
  auto res = net::HttpClient().send(get(p.url("/big"))).value();
  // 100000 bytes are available, but the limit of 1000 caps the result at exactly 1000.
  EXPECT_EQ(res->readAll(1000).value().size(), 1000u);
}

TEST(HttpClient, ReadsLinesAsTheyArrive) {
  localplatform::ServerOptions o;
  o.extraRoutes = [](localplatform::Router& r, localplatform::State&) {
    r.add(
        "GET", "/stream",
        [](localplatform::Request&, localplatform::Reply& rep) {
          // The first line spans two chunks sent 50 ms apart. "2}\r\n\n" gives a CRLF-ended line
          // followed by an empty line, and the last chunk has no break at all.
          rep.begin(200, {{"Content-Type", "application/x-ndjson"}});
          rep.chunk("{\"a\":1}\n{\"b\":");
          rep.wait(50ms);
          rep.chunk("2}\r\n\n");
          rep.wait(50ms);
          rep.chunk("tail without break");
          rep.end();
        },
        localplatform::Access::Public);
  };
  Platform p(o);
  auto res = net::HttpClient().send(get(p.url("/stream"))).value();
  std::vector<std::string> lines;
  while (auto line = res->readLine().value()) lines.push_back(*line);
  // Four lines: the split one joined, the CR stripped, the empty line kept, and the unbroken tail
  // still returned.
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "", "tail without break"}));
}

TEST(HttpClient, LineLongerThanTheLimitFails) {
  Platform p;
  // One 5000-byte line against a limit of 100.
  p.fault({.path = "/long", .body = std::string(5000, 'y') + "\n"});
  auto res = net::HttpClient().send(get(p.url("/long"))).value();
  auto line = res->readLine(100);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().text(), "line longer than 100 bytes");
}

TEST(HttpClient, PostsStringBodyWithoutDefaultFormTypeOrExpect) {
  Platform p;
  p.fault({.method = "POST", .path = "/echo", .status = 201});
  net::Request r = get(p.url("/echo"));
  r.method = "POST";
  r.body = net::stringBody(std::string(3 << 20, 'z'));  // large enough that curl would ask to continue
  auto res = net::HttpClient().send(r).value();
  EXPECT_EQ(res->status(), 201);
  auto logged = p->script().requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].method, "POST");
  // 3 << 20 is 3145728, sent as a declared length.
  EXPECT_EQ(localplatform::findHeader(logged[0].headers, "Content-Length").value_or(""), std::to_string(3 << 20));
  // Neither the form type curl would add nor its Expect header reaches the server.
  EXPECT_FALSE(localplatform::findHeader(logged[0].headers, "Content-Type"));
  EXPECT_FALSE(localplatform::findHeader(logged[0].headers, "Expect"));
}

TEST(HttpClient, StreamsBodyWrittenByAnotherThreadWithDeclaredLength) {
  Platform p;
  p.fault({.method = "PATCH", .path = "/up", .status = 200, .body = "ok"});
  const int pieces = 40;
  const std::string piece(64 << 10, 'p');
  // 40 pieces of 64 KiB declare 2621440 bytes.
  auto pipe = std::make_shared<net::BodyPipe>(int64_t{pieces} * static_cast<int64_t>(piece.size()), 128 << 10);
  std::thread producer([&] {
    for (int i = 0; i < pieces; ++i)
      if (!pipe->write(base::Context::background(), piece)) break;
    pipe->closeWrite();
  });
  net::Request r = get(p.url("/up"));
  r.method = "PATCH";
  r.body = pipe;
  r.headers = {{"Content-Type", "application/octet-stream"}};
  int64_t lastSent = 0;
  r.onSent = [&](int64_t n) { lastSent = n; };
  auto res = net::HttpClient().send(r);
  // Closing the read side lets the producer stop if the transfer ended before it had written
  // everything.
  pipe->closeRead();
  producer.join();
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ((*res)->readAll(100).value(), "ok");
  // onSent's last report equals the whole declared length.
  EXPECT_EQ(lastSent, int64_t{pieces} * static_cast<int64_t>(piece.size()));
  auto logged = p->script().requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].method, "PATCH");
  // A declared length means no chunked encoding.
  EXPECT_FALSE(localplatform::findHeader(logged[0].headers, "Transfer-Encoding"));
}

TEST(HttpClient, ProducerFailureEndsTheRequestWithItsOwnError) {
  Platform p;
  // Declares 1000 bytes, but only "partial" arrives before the write side closes with an error.
  auto pipe = std::make_shared<net::BodyPipe>(1000);
  std::thread producer([&] {
    (void)pipe->write(base::Context::background(), "partial");
    pipe->closeWrite(base::Error("read context: disk on fire"));
  });
  net::Request r = get(p.url("/up"));
  r.method = "POST";
  r.body = pipe;
  auto res = net::HttpClient().send(r);
  producer.join();
  ASSERT_FALSE(res);
  // The producer's error comes back unchanged and with no TransportFailure attached.
  EXPECT_EQ(res.error().text(), "read context: disk on fire");
  EXPECT_EQ(res.error().find<net::TransportFailure>(), nullptr);
}

TEST(HttpClient, RedirectsFollowedOnlyWhenTheClientSaysSo) {
  Platform p;
  // times = 2 because both clients ask for /old.
  Fault moved{.path = "/old", .status = 302, .headers = {{"Location", "/new"}}, .times = 2};
  p.fault(moved);
  p.fault({.path = "/new", .status = 200, .body = "here"});
  auto followed = net::HttpClient().send(get(p.url("/old"))).value();
  EXPECT_EQ(followed->status(), 200);
  EXPECT_EQ(followed->readAll(100).value(), "here");
  auto kept = net::HttpClient({.timeout = 5s, .followRedirects = false}).send(get(p.url("/old"))).value();
  // Without following, the 302 and its Location are the answer.
  EXPECT_EQ(kept->status(), 302);
  EXPECT_EQ(kept->header("Location").value_or(""), "/new");
}

TEST(HttpClient, TransportFailuresCarryTheirKind) {
  Platform p;
  p.fault({.kind = Fault::Kind::Hang, .path = "/hang"});
  p.fault({.kind = Fault::Kind::Close, .path = "/close"});
  p.fault({.kind = Fault::Kind::Reset, .path = "/reset"});
  std::string refused = fmt::format("http://127.0.0.1:{}/cli/me", closedLoopbackPort());
  struct Case {
    std::string url;
    base::Duration limit;
    FailureKind kind;
  } cases[] = {
      {refused, 0s, FailureKind::Refused},
      {"http://tessary-nowhere.invalid/cli/me", 0s, FailureKind::NameNotResolved},
      {p.url("/hang"), 300ms, FailureKind::TimedOut},
      {p.url("/close"), 0s, FailureKind::ConnectionClosed},
      {p.url("/reset"), 0s, FailureKind::ConnectionClosed},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Each case gets its own client. The hang case needs a limit to end, and that limit surfaces
    // as TimedOut.
    auto res = net::HttpClient({.timeout = c.limit}).send(get(c.url));
    ASSERT_FALSE(res);
    auto& f = failureOf(res.error());
    EXPECT_EQ(f.kind, c.kind) << res.error().text();
    EXPECT_EQ(f.op, "Get");
    EXPECT_EQ(f.url, c.url);
    // The error text is the operation, the quoted URL and the cause.
    EXPECT_EQ(res.error().text(), fmt::format("Get \"{}\": {}", c.url, f.cause));
  }
}

// A streamed body cannot be sent a second time. When the server drops the
// connection in the middle of an upload, or a reused connection turns out to be
// closed, curl gives up on rewinding the body: that is still the server closing the
// connection before it answered, not a failure of unknown kind.
TEST(HttpClient, UploadDroppedByTheServerIsAClosedConnection) {
  Platform p;
  // The server drops the upload after 64 KiB of the 1 MiB body.
  p.fault({.kind = Fault::Kind::CutUpload, .path = "/cut", .afterBytes = 64 << 10});
  p.fault({.kind = Fault::Kind::Close, .path = "/close"});
  for (const char* path : {"/cut", "/close"}) {
    SCOPED_TRACE(path);
    // A connection used before, as the upload's is after the pre-upload checks.
    ASSERT_TRUE(net::HttpClient().send(get(p.url("/warm"))));
    const std::string piece(64 << 10, 'u');
    // 16 pieces of 64 KiB: 1 MiB declared.
    auto pipe = std::make_shared<net::BodyPipe>(int64_t{16} * int64_t(piece.size()), 128 << 10);
    std::thread producer([&] {
      for (int i = 0; i < 16; ++i)
        if (!pipe->write(base::Context::background(), piece)) break;
      pipe->closeWrite();
    });
    net::Request r = get(p.url(path));
    r.method = "POST";
    r.body = pipe;
    auto res = net::HttpClient().send(r);
    pipe->closeRead();
    producer.join();
    ASSERT_FALSE(res);
    EXPECT_EQ(failureOf(res.error()).kind, FailureKind::ConnectionClosed) << res.error().text();
  }
}

TEST(HttpClient, AnswerCutShortFailsWhileReading) {
  Platform p;
  // The status arrives, so send succeeds, and the failure shows up only when reading the body.
  p.fault({.kind = Fault::Kind::CutBody, .path = "/cut", .status = 200, .body = std::string(2000, 'c')});
  auto res = net::HttpClient().send(get(p.url("/cut"))).value();
  EXPECT_EQ(res->status(), 200);
  auto body = res->readAll(1 << 20);
  ASSERT_FALSE(body);
  EXPECT_EQ(failureOf(body.error()).kind, FailureKind::ConnectionClosed);
}

TEST(HttpClient, TLSVerifiedOnlyWithTheCertificateTrusted) {
  Platform p({.tlsSelfSigned = true});
  ASSERT_TRUE(p.url("").starts_with("https://127.0.0.1:"));
  p.fault({.path = "/tls", .body = "secure", .times = 2});

  ::unsetenv("SSL_CERT_FILE");
  auto untrusted = net::HttpClient().send(get(p.url("/tls")));
  ASSERT_FALSE(untrusted);
  auto& f = failureOf(untrusted.error());
  EXPECT_EQ(f.kind, FailureKind::Certificate) << untrusted.error().text();
  // The verify reason comes from OpenSSL's text for the chain error.
  EXPECT_NE(f.verifyReason.find("self-signed"), std::string::npos) << f.verifyReason;

  std::string ca = ::testing::TempDir() + "tess-net-ca.pem";
  // The server's own certificate, written as the trusted root for the second client.
  ASSERT_TRUE(os::writeFileAtomic(ca, p->certificatePEM(), 0644));
  auto trusted = net::HttpClient({.caFile = ca}).send(get(p.url("/tls")));
  ASSERT_TRUE(trusted) << trusted.error().text();
  EXPECT_EQ((*trusted)->readAll(100).value(), "secure");
  std::remove(ca.c_str());
}

// The addresses a TLS platform answers with (application pages, endpoints) are https.
TEST(HttpClient, TLSPlatformAnswersWithHttpsAddresses) {
  Platform p({.tlsSelfSigned = true});
  std::string ca = ::testing::TempDir() + "tess-net-ca-addresses.pem";
  ASSERT_TRUE(os::writeFileAtomic(ca, p->certificatePEM(), 0644));
  net::Request req;
  req.method = "POST";
  req.url = p.url("/cli/applications");
  req.headers = {{"Authorization", "Bearer " + p->token()}, {"Content-Type", "application/json"}};
  req.body = net::stringBody(R"({"slug":"shop","organization":"local"})");
  auto created = net::HttpClient({.caFile = ca}).send(std::move(req));
  ASSERT_TRUE(created) << created.error().text();
  std::string body = (*created)->readAll(1 << 20).value_or("");
  EXPECT_EQ((*created)->status(), 201) << body;
  // The created application's address in the body uses the https scheme.
  EXPECT_NE(body.find("\"url\":\"https://127.0.0.1:"), std::string::npos) << body;
  std::remove(ca.c_str());
}

TEST(HttpClient, TLSWithGivenCertificateFilesAndNameChecked) {
  // The certificate names only localhost.
  auto pair = localplatform::makeSelfSignedCertificate({"localhost"}).value();
  std::string dir = ::testing::TempDir();
  std::string cert = dir + "tess-net-given-cert.pem", key = dir + "tess-net-given-key.pem";
  ASSERT_TRUE(os::writeFileAtomic(cert, pair.certPEM, 0644));
  ASSERT_TRUE(os::writeFileAtomic(key, pair.keyPEM, 0600));
  Platform p({.tlsCertFile = cert, .tlsKeyFile = key});
  p.fault({.path = "/tls", .body = "named"});
  std::string byName = fmt::format("https://localhost:{}/tls", p->port());
  auto named = net::HttpClient({.caFile = cert}).send(get(byName));
  ASSERT_TRUE(named) << named.error().text();
  EXPECT_EQ((*named)->readAll(100).value(), "named");
  // The certificate names localhost only, so the address itself does not verify.
  auto byAddress = net::HttpClient({.caFile = cert}).send(get(p.url("/tls")));
  ASSERT_FALSE(byAddress);
  EXPECT_EQ(failureOf(byAddress.error()).kind, FailureKind::Certificate) << byAddress.error().text();
  std::remove(cert.c_str());
  std::remove(key.c_str());
}

TEST(HttpClient, DialsAUnixSocketWhateverTheHost) {
  std::string path = ::testing::TempDir() + "tess-net-" + std::to_string(::getpid()) + ".sock";
  ::unlink(path.c_str());
  int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lfd, 1), 0);
  std::string seen;
  std::thread engine([&] {
    int c = ::accept(lfd, nullptr, nullptr);
    char buf[4096];
    // Reads until the blank line that ends the request headers.
    while (seen.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
    [[maybe_unused]] auto w = ::write(c, answer.data(), answer.size());
    ::close(c);
  });
  // The URL's host is never dialled, yet its path is still sent on the request line.
  auto res = net::HttpClient({.timeout = 5s, .unixSocket = path}).send(get("http://docker.example/_ping"));
  engine.join();
  ::close(lfd);
  ::unlink(path.c_str());
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ((*res)->readAll(10).value(), "OK");
  EXPECT_TRUE(seen.starts_with("GET /_ping HTTP/1.1\r\n")) << seen;
}

TEST(HttpClient, CancelEndsAHangingRequestAtOnce) {
  Platform p;
  p.fault({.kind = Fault::Kind::Hang, .path = "/hang"});
  auto ctx = base::Context::background().withCancel();
  const base::Error why("interrupted");
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    // Fires 200 ms into a request that would otherwise hang forever.
    ctx.cancel(why);
  });
  auto start = std::chrono::steady_clock::now();
  auto res = net::HttpClient().send(get(p.url("/hang"), ctx));
  auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(failureOf(res.error()).kind, FailureKind::Cancelled);
  // The text names the request and ends with the context's own wording.
  EXPECT_EQ(res.error().text(), fmt::format("Get \"{}\": context canceled", p.url("/hang")));
  // The canceller's error stays reachable through is().
  EXPECT_TRUE(res.error().is(why));
  EXPECT_LT(took, 2s);  // generous: the transfer wakes on the context, not on a timer
}

TEST(HttpClient, CancelWhileReadingAStreamEndsTheRead) {
  localplatform::ServerOptions o;
  o.extraRoutes = [](localplatform::Router& r, localplatform::State&) {
    r.add(
        "GET", "/quiet",
        [](localplatform::Request&, localplatform::Reply& rep) {
          rep.begin(200, {});
          rep.chunk("first\n");
          // The server sends one line and then goes quiet for an hour.
          rep.wait(std::chrono::hours(1));
        },
        localplatform::Access::Public);
  };
  Platform p(o);
  auto ctx = base::Context::background().withCancel();
  auto res = net::HttpClient().send(get(p.url("/quiet"), ctx)).value();
  EXPECT_EQ(res->readLine().value().value_or(""), "first");
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  });
  // Blocks until the cancel 100 ms later wakes the poll.
  auto line = res->readLine();
  canceller.join();
  ASSERT_FALSE(line);
  EXPECT_EQ(failureOf(line.error()).kind, FailureKind::Cancelled);
}

TEST(HttpClient, DeadlineOfTheCallerReadsAsTimeOut) {
  Platform p;
  p.fault({.kind = Fault::Kind::Hang, .path = "/hang"});
  // The caller's own 200 ms deadline, with no client timeout set.
  auto res = net::HttpClient().send(get(p.url("/hang"), base::Context::background().withTimeout(200ms)));
  ASSERT_FALSE(res);
  EXPECT_EQ(failureOf(res.error()).kind, FailureKind::TimedOut);
  EXPECT_TRUE(res.error().is(base::errDeadlineExceeded));
}

// A line break in a header value would start a header of the sender's choosing: such
// a request never leaves, and the message does not repeat the value.
TEST(HttpClient, HeaderWithALineBreakIsNeverSent) {
  Platform p;
  // A CRLF break, a bare LF and a NUL. The explicit length 5 keeps the NUL in the string.
  std::vector<std::string> values = {"tok\r\nX-Injected: 1", "tok\nX: 1", std::string("tok\0x", 5)};
  for (const std::string& value : values) {
    auto req = get(p.url("/a"));
    req.headers = {{"Authorization", "Bearer " + value}};
    auto res = net::HttpClient().send(std::move(req));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().text(), "header Authorization holds a line break \u2014 request not sent");
  }
  // None of the three requests reached the server.
  EXPECT_TRUE(p->script().requests().empty());
}
