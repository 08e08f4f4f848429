// The system's proxy settings in WinHTTP's forms, read into the proxy policy.
#include "net/system_proxy_settings.h"

#include <gtest/gtest.h>

namespace tess::net {
namespace {

TEST(SystemProxySettings, PicksTheEntryForTheSchemeThenTheCommonOneThenSocks) {
  const struct {
    const char* proxies;
    const char* scheme;
    const char* want;  // "" for direct
  } cases[] = {
      {"proxy.corp:8080", "https", "http://proxy.corp:8080"},
      {"proxy.corp:8080", "http", "http://proxy.corp:8080"},
      {"http=web:80;https=tls:443", "https", "http://tls:443"},
      {"http=web:80;https=tls:443", "http", "http://web:80"},
      {"http=web:80", "https", ""},
      {"HTTPS=tls:3128 ftp=f:21", "https", "http://tls:3128"},
      {"ftp=f:21;common:3128", "https", "http://common:3128"},
      {"socks=s:1080", "https", "socks4://s:1080"},
      {"socks=s:1080;https=tls:443", "https", "http://tls:443"},
      {"https=https://secure:8443", "https", "https://secure:8443"},
      {"", "https", ""},
      {" ; ", "https", ""},
  };
  for (const auto& c : cases) {
    auto p = systemProxyChoice(c.proxies, "", c.scheme, "api.example.com");
    EXPECT_EQ(p ? p->url : "", c.want) << c.proxies << " / " << c.scheme;
    if (p) {
      EXPECT_EQ(p->variable, kSystemProxyOrigin);
    }
  }
}

TEST(SystemProxySettings, BypassListAsWindowsReadsIt) {
  const struct {
    const char* bypass;
    const char* host;
    bool direct;
  } cases[] = {
      {"<local>", "intranet", true},
      {"<local>", "api.example.com", false},
      {"<local>", "127.0.0.1", false},
      {"<local>", "[::1]", false},
      {"*.corp.example", "git.corp.example", true},
      {"*.corp.example", "corp.example", false},
      {"*.CORP.example", "Git.Corp.Example", true},
      {"10.*", "10.1.2.3", true},
      {"10.*", "110.1.2.3", false},
      {"api.example.com", "api.example.com", true},
      {"api.example.com", "xapi.example.com", false},
      {"https://api.example.com", "api.example.com", true},
      {"other.org; *.example.com", "api.example.com", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"", "api.example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(systemBypassMatches(c.bypass, c.host), c.direct) << c.bypass << " / " << c.host;
    EXPECT_EQ(systemProxyChoice("p:1", c.bypass, "https", c.host).has_value(), !c.direct) << c.bypass;
  }
}

}  // namespace
}  // namespace tess::net
