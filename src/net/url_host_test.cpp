#include "net/url_host.h"

#include <gtest/gtest.h>

namespace tess::net {
namespace {

TEST(UrlHost, DropsUserinfoPortAndBrackets) {
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://Api.Example.com/cli/me", "Api.Example.com"},
      {"http://user:p@ss@proxy.example:3128", "proxy.example"},  // the last '@' ends the userinfo
      {"https://[::1]:8443/x?y", "::1"},
      {"wss://127.0.0.1#frag", "127.0.0.1"},
      {"host.example:80", "host.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlHost(c.url), c.host) << c.url;
}

// Plain http is allowed only where nothing crosses a network.
TEST(UrlHost, LoopbackAndHTTPSOrLoopback) {
  const struct {
    const char* url;
    bool loopback, httpsOrLoopback;
  } cases[] = {
      {"https://api.tessary.example/v1/cli/me?x=1", false, true},
      {"HTTPS://API.tessary.example", false, true},
      {"HTTP://user:pw@127.0.0.1:8787/cli", true, true},
      {"http://127.3.4.5", true, true},
      {"http://[::1]:8787/x", true, true},
      {"http://[::ffff:127.0.0.1]/", true, true},
      {"http://LOCALHOST:1", true, true},
      {"http://app.localhost/", true, true},
      {"http://notlocalhost/", false, false},
      {"http://128.0.0.1/", false, false},
      {"http://127.0.0.1.attacker.example/", false, false},
      {"http://attacker.example/?127.0.0.1", false, false},
      {"http://127.0.0.1@attacker.example/", false, false},
      {"ftp://127.0.0.1/", true, false},
      {"localhost:8787", false, false},
      {"api.tessary.com", false, false},
      {"http:///path", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isLoopback(c.url), c.loopback) << c.url;
    EXPECT_EQ(isHTTPSOrLoopback(c.url), c.httpsOrLoopback) << c.url;
  }
}

}  // namespace
}  // namespace tess::net
