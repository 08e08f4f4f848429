// The proxy policy, and HTTP requests through a real proxy on loopback: a forwarded
// request for http, a CONNECT tunnel for https, credentials from the proxy's URL,
// and a proxy that is not there named as such.
#include "net/proxy_policy.h"

#include <gtest/gtest.h>

#include "os/atomic_file.h"
#include "localplatform/test_server.h"
#include "net/http_client.h"
#include "support/connect_proxy.h"
#include "support/scoped_env.h"

namespace tess::net {
namespace {

using localplatform::TestServer;

TEST(NoProxy, MatchesAsLibcurlDoes) {
  const struct {
    const char* list;
    const char* host;
    bool exempt;
  } cases[] = {
      {"*", "anything.example", true},
      {" * ", "10.1.2.3", true},
      {"*.example", "a.example", false},  // "*" only alone means every host
      {"example.com", "example.com", true},
      {"example.com", "api.example.com", true},
      {".example.com", "api.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "badexample.com", false},
      {"example.com", "example.com.evil", false},
      {"EXAMPLE.com", "Api.Example.COM.", true},
      {"other.org, example.com", "x.example.com", true},
      {"other.org example.com", "x.example.com", true},
      {"10.0.0.1", "10.0.0.1", true},
      {"10.0.0.1", "10.0.0.12", false},
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/24", "192.168.1.77", true},
      {"192.168.1.0/24", "192.168.2.1", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"10.0.0.0/33", "10.0.0.1", false},  // no such range
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"10.0.0.0/8", "ten.example", false},  // a range says nothing about names
      {"localhost", "127.0.0.1", false},     // nor a name about addresses
      {"", "example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(noProxyMatches(c.list, c.host), c.exempt) << c.list << " / " << c.host;
}

TEST(ProxyFor, PicksTheVariableForTheSchemeThenAllProxy) {
  struct Case {
    testing::ScopedEnv::Vars env;
    const char* url;
    const char* want;  // "" for direct
    const char* variable;
  };
  const Case cases[] = {
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://api.example/x", "http://p:1", "HTTPS_PROXY"},
      {{{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:1"}}, "https://a.example", "http://low:1",
       "https_proxy"},
      {{{"HTTPS_PROXY", "http://p:1"}}, "http://api.example/x", "", ""},
      {{{"HTTP_PROXY", "http://p:2"}}, "http://api.example/x", "http://p:2", "HTTP_PROXY"},
      {{{"HTTP_PROXY", "http://p:2"}, {"REQUEST_METHOD", "GET"}}, "http://api.example/x", "", ""},
      {{{"http_proxy", "http://p:2"}, {"REQUEST_METHOD", "GET"}}, "http://api.example/x", "http://p:2", "http_proxy"},
      {{{"ALL_PROXY", "socks5://s:1080"}}, "https://a.example", "socks5://s:1080", "ALL_PROXY"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"ALL_PROXY", "http://all:1"}}, "wss://a.example/exec", "http://p:1",
       "HTTPS_PROXY"},
      {{{"HTTP_PROXY", "proxy.corp:3128"}}, "ws://a.example/exec", "http://proxy.corp:3128", "HTTP_PROXY"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example"}}, "https://a.example", "", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "127.0.0.0/8"}}, "https://127.0.0.1:8443", "", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "other.example"}}, "https://a.example", "http://p:1",
       "HTTPS_PROXY"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv clean(testing::noProxyVariables());
    testing::ScopedEnv env(c.env);
    auto p = proxyFor(c.url);
    EXPECT_EQ(p ? p->url : "", c.want) << c.url;
    EXPECT_EQ(p ? p->variable : "", c.variable) << c.url;
  }
}

TEST(ProxyFor, CredentialsAndPortFromTheURL) {
  auto p = parseProxy("http://us%40er:p%3Aw@[::1]:3128", "HTTPS_PROXY");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->username, "us@er");
  EXPECT_EQ(p->password, "p:w");
  EXPECT_EQ(p->host, "::1");
  EXPECT_EQ(p->port, "3128");
  EXPECT_EQ(p->display(), "http://[::1]:3128");
  EXPECT_EQ(parseProxy("proxy.corp", "HTTP_PROXY")->display(), "http://proxy.corp:1080");
  EXPECT_FALSE(parseProxy("  ", "HTTP_PROXY"));
}

Request getFrom(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

TEST(ProxiedRequests, PlainHTTPIsForwardedAndHTTPSTunnelledWithTheURLsCredentials) {
  testing::ScopedEnv clean(testing::noProxyVariables());
  testing::ConnectProxy proxy("user", "s3cret");
  TestServer plain;
  plain.fault({.path = "/plain", .body = "through", .times = 1});
  TestServer secure({.tlsSelfSigned = true});
  secure.fault({.path = "/secure", .body = "tunnelled", .times = 1});
  std::string ca = ::testing::TempDir() + "tess-proxy-ca.pem";
  ASSERT_TRUE(os::writeFileAtomic(ca, secure->certificatePEM(), 0644));

  testing::ScopedEnv env({{"HTTP_PROXY", proxy.urlWith("user", "s3cret")}, {"HTTPS_PROXY", proxy.urlWith("user", "s3cret")}});
  auto a = HttpClient().send(getFrom(plain.url("/plain")));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ((*a)->readAll(100).value(), "through");
  auto b = HttpClient({.caFile = ca}).send(getFrom(secure.url("/secure")));
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ((*b)->readAll(100).value(), "tunnelled");

  EXPECT_EQ(proxy.count(plain.url("/plain"), "GET"), 1);
  EXPECT_EQ(proxy.count("127.0.0.1:" + std::to_string(secure->port()), "CONNECT"), 1);
  for (const auto& s : proxy.seen()) EXPECT_EQ(s.authorization, "Basic dXNlcjpzM2NyZXQ=") << s.target;

  // Without the credentials the tunnel is refused, and the failure says by whom.
  testing::ScopedEnv bare({{"HTTPS_PROXY", proxy.url()}});
  auto refused = HttpClient({.caFile = ca}).send(getFrom(secure.url("/secure")));
  ASSERT_FALSE(refused);
  auto* f = refused.error().find<TransportFailure>();
  ASSERT_TRUE(f) << refused.error().text();
  EXPECT_EQ(f->kind, FailureKind::ProxyRejected) << refused.error().text();
  EXPECT_EQ(f->status, 407);
  EXPECT_EQ(f->proxy, proxy.url());
  EXPECT_EQ(f->proxyVariable, "HTTPS_PROXY");
  std::remove(ca.c_str());
}

TEST(ProxiedRequests, NoProxyGoesDirectAndAMissingProxyIsNamed) {
  testing::ScopedEnv clean(testing::noProxyVariables());
  TestServer p;
  p.fault({.path = "/direct", .body = "direct", .times = 1});
  std::string gone = "http://127.0.0.1:" + std::to_string(localplatform::closedLoopbackPort());
  testing::ScopedEnv env({{"HTTP_PROXY", gone}, {"NO_PROXY", "127.0.0.0/8"}});
  auto direct = HttpClient().send(getFrom(p.url("/direct")));
  ASSERT_TRUE(direct) << direct.error().text();

  testing::ScopedEnv viaProxy({{"NO_PROXY", std::nullopt}});
  auto failed = HttpClient().send(getFrom(p.url("/direct")));
  ASSERT_FALSE(failed);
  auto* f = failed.error().find<TransportFailure>();
  ASSERT_TRUE(f) << failed.error().text();
  EXPECT_EQ(f->kind, FailureKind::Refused);
  EXPECT_EQ(f->proxy, gone);
  EXPECT_EQ(f->proxyVariable, "HTTP_PROXY");
}

}  // namespace
}  // namespace tess::net
