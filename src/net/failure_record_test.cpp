// What a failed exchange records, so that it can be worded for the user: the URL
// that failed after a redirect, the names a certificate holds, whether the answer
// had begun, a redirect that would need the body again, plain HTTP behind an https
// URL, a server that goes silent; and the trusted roots and the User-Agent every
// connection shares.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "os/atomic_file.h"
#include "localplatform/test_server.h"
#include "localplatform/tls_certificate.h"
#include "net/http_client.h"
#include "net/trusted_roots.h"
#include "net/user_agent.h"
#include "net/websocket.h"
#include "support/scoped_env.h"

namespace tess::net {
namespace {

using namespace std::chrono_literals;
using localplatform::Fault;
using localplatform::TestServer;

// Only the URL is set; method and body keep Request's defaults unless a test sets them.
Request getOf(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// Throws rather than returning empty, so a test without a record fails with the full error text.
TransportFailure recordOf(const base::Error& e) {
  auto* f = e.find<TransportFailure>();
  if (!f) throw std::runtime_error("no transport failure in: " + e.text());
  return *f;
}

// A certificate for localhost only, and a server presenting it.
struct NamedServer {
  // Per process: ctest runs the tests of this file side by side.
  std::string cert = fmt::format("{}tess-record-cert-{}.pem", ::testing::TempDir(), ::getpid());
  // Both file names carry the process id, so tests of this file running in parallel do not
  // overwrite each other's files.
  std::string key = fmt::format("{}tess-record-key-{}.pem", ::testing::TempDir(), ::getpid());
  std::unique_ptr<TestServer> server;
  NamedServer() {
    // value() throws if the pair cannot be made, ending the test before any server is started.
    auto pair = localplatform::makeSelfSignedCertificate({"localhost"}).value();
    EXPECT_TRUE(os::writeFileAtomic(cert, pair.certPEM, 0644));
    EXPECT_TRUE(os::writeFileAtomic(key, pair.keyPEM, 0600));
    localplatform::ServerOptions o{.tlsCertFile = cert, .tlsKeyFile = key};
    // A public /ws route accepts the upgrade and reads until the peer leaves, so a WebSocket dial
    // has a handshake to complete.
    o.extraRoutes = [](localplatform::Router& r, localplatform::State&) {
      r.add(
          "GET", "/ws",
          [](localplatform::Request&, localplatform::Reply& rep) {
            if (auto peer = rep.acceptWebSocket())
              while (peer->read()) {
              }
          },
          localplatform::Access::Public);
    };
    server = std::make_unique<TestServer>(o);
  }
  // The server is a member, so it is destroyed only after this body has removed the files.
  ~NamedServer() {
    std::remove(cert.c_str());
    std::remove(key.c_str());
  }
};

TEST(FailureRecord, CertificateForAnotherNameSaysWhichName) {
  // Proxy variables are cleared so both kinds of connection go straight to the test server.
  testing::ScopedEnv clean(testing::noProxyVariables());
  NamedServer s;
  testing::ScopedEnv roots({{"SSL_CERT_FILE", s.cert}, {"SSL_CERT_DIR", std::nullopt}});
  auto http = HttpClient().send(getOf(s.server->url("/x")));
  ASSERT_FALSE(http);
  auto ws = WebSocket::dial(base::Context::background(), s.server->url("/ws"), {});
  ASSERT_FALSE(ws);
  // HTTP and WebSocket failures must record the same kind and the same reason.
  for (const auto& f : {recordOf(http.error()), recordOf(ws.error())}) {
    EXPECT_EQ(f.kind, FailureKind::Certificate) << f.cause;
    EXPECT_EQ(f.verifyReason, "the certificate is for localhost, not 127.0.0.1") << f.cause << " " << f.url;
  }
}

// A hashed directory of roots, as c_rehash makes it, trusted through SSL_CERT_DIR
// by both kinds of connection.
TEST(FailureRecord, RootsFromSSLCertDirAreTrustedByHTTPAndWebSocket) {
  testing::ScopedEnv clean(testing::noProxyVariables());
  NamedServer s;
  // The directory name carries the process id, like the certificate files.
  auto dir = std::filesystem::path(::testing::TempDir()) / fmt::format("tess-record-roots-{}", ::getpid());
  std::filesystem::create_directories(dir);
  FILE* f = std::fopen(s.cert.c_str(), "r");
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(x, nullptr);
  char name[16];
  // The name is the subject hash in eight hex digits plus ".0", the form OpenSSL looks up in a
  // hashed certificate directory.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(x));
  X509_free(x);
  std::filesystem::copy_file(s.cert, dir / name, std::filesystem::copy_options::overwrite_existing);

  // SSL_CERT_FILE is unset so that only the directory can supply the root.
  testing::ScopedEnv roots({{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", dir.string()}});
  // Dialled by name this time, so the certificate's localhost matches and only trust is under
  // test.
  std::string byName = fmt::format("https://localhost:{}", (*s.server)->port());
  auto http = HttpClient().send(getOf(byName + "/x"));
  EXPECT_TRUE(http) << http.error().text();
  auto ws = WebSocket::dial(base::Context::background(), byName + "/ws", {});
  ASSERT_TRUE(ws) << ws.error().text();
  (void)(*ws)->close();

  // With the directory unset as well, the same request fails, which shows the earlier success came
  // from the directory.
  testing::ScopedEnv none({{"SSL_CERT_DIR", std::nullopt}});
  EXPECT_FALSE(HttpClient().send(getOf(byName + "/x")));
  std::filesystem::remove_all(dir);
}

// Without a file named by the caller or the environment, the first bundle of the
// known places is trusted, then the first directory; a place that exists with the
// wrong kind (a directory where a bundle belongs) is passed over. A system store
// (Windows) adds to what is found, but never to a file or directory named.
TEST(FailureRecord, RootsAreLookedForWhereEachDistributionKeepsThem) {
  namespace fs = std::filesystem;
  // A fake filesystem root under the temporary directory, passed as findTrustedRoots' last
  // argument so the known places are looked for beneath it.
  auto root = fs::path(::testing::TempDir()) / fmt::format("tess-roots-places-{}", ::getpid());
  struct Case {
    std::vector<std::string> files, dirs;
    std::string caFile, envFile, envDir;
    TrustedRoots want;
  };
  // In order, the cases are: nothing found; two bundles, where ca-bundle.crt wins; a bundle
  // preferred over a directory; a directory where ca-bundle.crt belongs, passed over for its
  // parent; a directory from the environment; and the caller's file over the environment's.
  // systemStore is expected true only when nothing is named.
  const Case cases[] = {
      {{}, {}, "", "", "", {"", "", true}},
      {{"/etc/ssl/cert.pem", "/etc/pki/tls/certs/ca-bundle.crt"}, {}, "", "", "", {"/etc/pki/tls/certs/ca-bundle.crt", "", true}},
      {{"/etc/ssl/ca-bundle.pem"}, {"/etc/ssl/certs"}, "", "", "", {"/etc/ssl/ca-bundle.pem", "", true}},
      {{}, {"/etc/pki/tls/certs/ca-bundle.crt"}, "", "", "", {"", "/etc/pki/tls/certs", true}},
      {{"/etc/ssl/cert.pem"}, {}, "", "", "/mine", {"", "/mine"}},
      {{"/etc/ssl/cert.pem"}, {}, "/given.pem", "/env.pem", "", {"/given.pem", ""}},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& f : c.files) {
      fs::create_directories((root / f.substr(1)).parent_path());
      // Each file holds a single "-", so only whether the path exists and what kind it is can
      // decide the outcome.
      std::ofstream(root / f.substr(1)) << "-";
    }
    for (const auto& d : c.dirs) fs::create_directories(root / d.substr(1));
    auto got = findTrustedRoots(c.caFile, c.envFile, c.envDir, root.string());
    // Expected paths are prefixed with the fake root, except those the caller or SSL_CERT_DIR
    // supplied, which come back exactly as given.
    auto inRoot = [&](const std::string& p) { return p.empty() || p[0] != '/' || c.caFile == p || c.envDir == p ? p : root.string() + p; };
    EXPECT_EQ(got.file, inRoot(c.want.file)) << c.files.size();
    EXPECT_EQ(got.dir, inRoot(c.want.dir)) << c.dirs.size();
    EXPECT_EQ(got.systemStore, c.want.systemStore) << c.files.size();
  }
  fs::remove_all(root);
}

TEST(FailureRecord, PlainHTTPBehindAnHTTPSURL) {
  // The server speaks plain HTTP, so an https URL to its port makes the handshake meet a non-TLS
  // answer.
  TestServer plain;
  std::string https = fmt::format("https://127.0.0.1:{}/ws", plain.server->port());
  auto http = HttpClient().send(getOf(https));
  ASSERT_FALSE(http);
  EXPECT_EQ(recordOf(http.error()).kind, FailureKind::NotTLS) << http.error().text();
  auto ws = WebSocket::dial(base::Context::background(), https, {});
  ASSERT_FALSE(ws);
  EXPECT_EQ(recordOf(ws.error()).kind, FailureKind::NotTLS) << ws.error().text();
}

TEST(FailureRecord, AfterARedirectTheURLThatFailedIsNamed) {
  TestServer p;
  // A loopback port with nothing listening, so following the redirect is refused.
  std::string gone = fmt::format("http://127.0.0.1:{}/elsewhere", localplatform::closedLoopbackPort());
  p.fault({.path = "/moved", .status = 302, .headers = {{"Location", gone}}});
  auto res = HttpClient().send(getOf(p.url("/moved")));
  ASSERT_FALSE(res);
  auto f = recordOf(res.error());
  EXPECT_EQ(f.kind, FailureKind::Refused);
  // The record names the redirect target that failed, not the URL first requested.
  EXPECT_EQ(f.url, gone);
}

TEST(FailureRecord, ARedirectedStreamedBodyIsNotSentAgain) {
  TestServer p;
  p.fault({.method = "POST", .path = "/upload", .status = 307, .headers = {{"Location", "/other"}}});
  // A declared size of 4 with a 16-byte buffer, so "data" fits in a single write.
  auto pipe = std::make_shared<BodyPipe>(int64_t{4}, 16);
  std::thread producer([&] {
    (void)pipe->write(base::Context::background(), "data");
    pipe->closeWrite();
  });
  Request r = getOf(p.url("/upload"));
  r.method = "POST";
  r.body = pipe;
  auto res = HttpClient().send(r);
  // Lets the producer out of write if it is still blocked there, so the join below cannot hang.
  pipe->closeRead();
  producer.join();
  ASSERT_FALSE(res);
  auto f = recordOf(res.error());
  EXPECT_EQ(f.kind, FailureKind::RedirectedBody) << res.error().text();
  EXPECT_EQ(f.status, 307);
  // url is the request that got the 307, and location is its target made absolute from "/other".
  EXPECT_EQ(f.url, p.url("/upload"));
  EXPECT_EQ(f.location, p.url("/other"));
}

TEST(FailureRecord, ConnectionLostBeforeOrWhileAnswering) {
  TestServer p;
  p.fault({.kind = Fault::Kind::Reset, .path = "/before"});
  // The /before fault fails before any answer, while /while answers 200 and then fails during its
  // 4000-byte body; the records must tell the two apart through answerBegun.
  p.fault({.kind = Fault::Kind::CutBody, .path = "/while", .status = 200, .body = std::string(4000, 'x')});
  auto before = HttpClient().send(getOf(p.url("/before")));
  ASSERT_FALSE(before);
  EXPECT_FALSE(recordOf(before.error()).answerBegun);
  auto res = HttpClient().send(getOf(p.url("/while")));
  // send succeeds because the answer began; the loss shows only when the body is read.
  ASSERT_TRUE(res);
  auto body = (*res)->readAll(1 << 20);
  ASSERT_FALSE(body);
  EXPECT_EQ(recordOf(body.error()).kind, FailureKind::ConnectionClosed);
  EXPECT_TRUE(recordOf(body.error()).answerBegun);
}

TEST(FailureRecord, ASilentServerEndsTheRequestAfterTheStallLimit) {
  TestServer p;
  p.fault({.kind = Fault::Kind::Hang, .path = "/silent"});
  // The 300ms limit reappears in both the cause text and the silence field of the record.
  auto res = HttpClient({.stallTimeout = 300ms}).send(getOf(p.url("/silent")));
  ASSERT_FALSE(res);
  auto f = recordOf(res.error());
  EXPECT_EQ(f.kind, FailureKind::TimedOut);
  EXPECT_EQ(f.cause, "no data for 300ms");
  EXPECT_EQ(f.silence, 300ms);
}

TEST(FailureRecord, EveryRequestNamesTheClient) {
  TestServer p;
  // The User-Agent is shared by every client in the process, so it is set back at the end to keep
  // the test value out of later requests.
  setUserAgent("tess/1.2.3 (linux; amd64)");
  ASSERT_TRUE(HttpClient().send(getOf(p.url("/cli/me"))));
  Request own = getOf(p.url("/cli/me"));
  // A User-Agent the caller sets is kept in place of the shared one.
  own.headers.emplace_back("User-Agent", "probe");
  ASSERT_TRUE(HttpClient().send(own));
  setUserAgent("tess");
  auto log = p->script().requests();
  // One logged request per send, in the order they were sent.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(localplatform::findHeader(log[0].headers, "User-Agent").value_or(""), "tess/1.2.3 (linux; amd64)");
  EXPECT_EQ(localplatform::findHeader(log[1].headers, "User-Agent").value_or(""), "probe");
}

}  // namespace
}  // namespace tess::net
