#include "cli/follow/explain.h"

#include <gtest/gtest.h>

#include <thread>

#include "os/atomic_file.h"
#include "localplatform/test_server.h"
#include "localplatform/tls_certificate.h"
#include "support/connect_proxy.h"
#include "support/scoped_env.h"
#include "tessclient/client/client.h"

using namespace tess;
using namespace std::chrono_literals;
using localplatform::Fault;

namespace {

const std::string hint = " (--endpoint, --staging or `endpoint:` in .tess.yml point tess somewhere else)";

using Server = localplatform::TestServer;
using localplatform::closedLoopbackPort;

// What `tess whoami` would print for a request that fails in transport.
base::Error meFailure(const std::string& endpoint, net::ClientOptions opts = {},
                      base::Context ctx = base::Context::background()) {
  auto c = client::Client(endpoint, "token");
  auto req = c.newRequest(ctx, "GET", "/cli/me").value();
  auto res = net::HttpClient(opts).send(req);
  EXPECT_FALSE(res);
  return res ? base::Error("answered") : res.error();
}

struct EndpointInEffect {
  explicit EndpointInEffect(std::string e) { cli::setEndpointInEffect(std::move(e)); }
  ~EndpointInEffect() { cli::setEndpointInEffect(""); }
};

}  // namespace

TEST(Explain, RefusedAtTheConfiguredLoopbackEndpoint) {
  std::string endpoint = fmt::format("http://127.0.0.1:{}", closedLoopbackPort());
  EndpointInEffect in(endpoint + "/");
  base::Error err = wrapf(meFailure(endpoint), "look up application {}", "\"web\"");
  base::Error out = cli::explain(err);
  EXPECT_EQ(out.text(), "look up application \"web\": nothing is listening at " + endpoint +
                            " — is the platform running?" + hint);
  auto* x = out.find<cli::Explained>();
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->err.sameAs(err));
  EXPECT_NE(out.find<net::TransportFailure>(), nullptr);
  EXPECT_TRUE(cli::explain(out).sameAs(out));
}

TEST(Explain, RefusedElsewhereHasNoHint) {
  EndpointInEffect in("https://api.tessary.example");
  std::string other = fmt::format("http://localhost:{}", closedLoopbackPort());
  EXPECT_EQ(cli::explain(meFailure(other)).text(), "nothing is listening at " + other + " — is the platform running?");
  net::TransportFailure remote{"Get", "https://downloads.example.com/tess.tar.gz", net::FailureKind::Refused,
                               "connect: connection refused", ""};
  EXPECT_EQ(cli::explainTransport(net::transportError(remote), remote),
            "nothing is listening at https://downloads.example.com — check the endpoint is right and that the "
            "platform is up");
}

TEST(Explain, EachFailureClassReadsAsItsSentence) {
  Server plain;
  plain->script().add({.kind = Fault::Kind::Hang, .path = "/cli/me"});
  plain->script().add({.kind = Fault::Kind::Close, .path = "/cli/me"});
  Server tls({.tlsSelfSigned = true});
  std::string b = plain.base(), t = tls.base();
  std::string nowhere = "http://tessary-nowhere.invalid";
  EndpointInEffect in(b);
  struct Case {
    std::string endpoint;
    net::ClientOptions opts;
    std::string want;
  } cases[] = {
      {nowhere, {}, nowhere + " does not resolve — check the address for a typo, and that you are online"},
      {b, {.timeout = 300ms}, b + " did not answer in time — try again, or check the endpoint is right" + hint},
      {b, {}, b + " closed the connection before it answered — try again"},
      {t, {}, t + " presented a TLS certificate tess could not verify: self-signed certificate"},
  };
  ::unsetenv("SSL_CERT_FILE");
  for (auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(cli::explain(meFailure(c.endpoint, c.opts)).text(), c.want);
  }
}

// The failures users met behind redirects, proxies and odd servers, each worded for
// what actually failed.
TEST(Explain, MessageTableNamesWhatFailed) {
  tess::testing::ScopedEnv clean(tess::testing::noProxyVariables());
  Server plain;
  std::string b = plain.base();
  EndpointInEffect in(b);
  std::string closed = fmt::format("http://127.0.0.1:{}", closedLoopbackPort());
  plain->script().add({.path = "/cli/me", .status = 307, .headers = {{"Location", closed + "/cli/me"}}});
  EXPECT_EQ(cli::explain(meFailure(b)).text(), "nothing is listening at " + closed + " — is the platform running?");

  auto pair = localplatform::makeSelfSignedCertificate({"wronghost.example"}).value();
  std::string cert = ::testing::TempDir() + "tess-explain-cert.pem", key = ::testing::TempDir() + "tess-explain-key.pem";
  ASSERT_TRUE(os::writeFileAtomic(cert, pair.certPEM, 0644));
  ASSERT_TRUE(os::writeFileAtomic(key, pair.keyPEM, 0600));
  Server named({.tlsCertFile = cert, .tlsKeyFile = key});
  EXPECT_EQ(cli::explain(meFailure(named.base(), {.caFile = cert})).text(),
            named.base() + " presented a TLS certificate tess could not verify: the certificate is for "
                           "wronghost.example, not 127.0.0.1");
  std::remove(cert.c_str());
  std::remove(key.c_str());

  std::string pretend = fmt::format("https://127.0.0.1:{}", plain->port());
  EXPECT_EQ(cli::explain(meFailure(pretend)).text(),
            pretend + " answered in plain HTTP, not TLS — is it http://127.0.0.1:" + std::to_string(plain->port()) + "?");

  plain->script().add({.kind = Fault::Kind::CutBody, .path = "/cli/me", .status = 200, .body = std::string(4000, 'x')});
  auto c = client::Client(b, "token");
  auto started = net::HttpClient().send(c.newRequest(base::Context::background(), "GET", "/cli/me").value());
  ASSERT_TRUE(started);
  auto body = (*started)->readAll(1 << 20);
  ASSERT_FALSE(body);
  EXPECT_EQ(cli::explain(body.error()).text(), b + " closed the connection while answering — try again");

  std::string gone = fmt::format("http://127.0.0.1:{}", closedLoopbackPort());
  {
    tess::testing::ScopedEnv env({{"HTTP_PROXY", gone}});
    EXPECT_EQ(cli::explain(meFailure(b)).text(),
              "could not reach the proxy " + gone +
                  " from HTTP_PROXY — nothing is listening there; check HTTP_PROXY, or add 127.0.0.1 to NO_PROXY to "
                  "connect directly");
  }
  Server secure({.tlsSelfSigned = true});
  std::string ca = ::testing::TempDir() + "tess-explain-ca.pem";
  ASSERT_TRUE(os::writeFileAtomic(ca, secure->certificatePEM(), 0644));
  tess::testing::ConnectProxy proxy("user", "pw");
  {
    tess::testing::ScopedEnv env({{"HTTPS_PROXY", proxy.url()}});
    EXPECT_EQ(cli::explain(meFailure(secure.base(), {.caFile = ca})).text(),
              "the proxy " + proxy.url() + " from HTTPS_PROXY refused to connect to " + secure.base() +
                  " (HTTP 407) — it wants credentials: put them in HTTPS_PROXY as http://user:password@host:port");
  }
  std::remove(ca.c_str());

  net::TransportFailure redirected{"Post", b + "/applications/web/bundle", net::FailureKind::RedirectedBody, "", ""};
  redirected.status = 307;
  redirected.location = "https://upload.example/applications/web/bundle";
  EXPECT_EQ(cli::explainTransport(net::transportError(redirected), redirected),
            b + " redirected the upload to https://upload.example/applications/web/bundle (HTTP 307), and tess does "
                "not resend a body — point tess at https://upload.example" + hint);
}

TEST(Explain, CancelledRequestReadsCancelled) {
  Server p;
  p->script().add({.kind = Fault::Kind::Hang, .path = "/cli/me"});
  auto ctx = base::Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel(base::Error("interrupted"));
  });
  base::Error err = wrap(meFailure(p.base(), {}, ctx), "follow revision #3");
  canceller.join();
  EXPECT_EQ(cli::explain(err).text(), "follow revision #3: cancelled");
}

TEST(Explain, OtherErrorsPassUnchanged) {
  base::Error api = client::apiErrorFrom(404, "").asError();
  EXPECT_TRUE(cli::explain(api).sameAs(api));
  base::Error plain("no API token: run `tess login`");
  EXPECT_TRUE(cli::explain(plain).sameAs(plain));
  EXPECT_FALSE(cli::explain(std::optional<base::Error>{}));
}

TEST(Explain, UnclassifiedFailureNamesItsCause) {
  net::TransportFailure f{"Post", "https://api.example/cli/tokens", net::FailureKind::Other,
                          "openssl SSL_connect: wrong version number", ""};
  base::Error err = net::transportError(f);
  EXPECT_EQ(cli::explain(err).text(), "could not reach https://api.example: openssl SSL_connect: wrong version number");
}

TEST(Explain, EndpointOf) {
  struct {
    std::string url, endpoint;
  } cases[] = {
      {"https://api.tessary.example/v1/cli/me?x=1", "https://api.tessary.example"},
      {"HTTP://user:pw@127.0.0.1:8787/cli", "http://127.0.0.1:8787"},
      {"http://[::1]:8787/x", "http://[::1]:8787"},
      {"localhost:8787", "localhost:8787"},
      {"http:///path", "http:///path"},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(cli::endpointOf(c.url), c.endpoint) << c.url;
}
