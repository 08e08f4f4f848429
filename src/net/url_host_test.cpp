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

}  // namespace
}  // namespace tess::net
