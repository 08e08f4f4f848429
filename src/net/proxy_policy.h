// Which proxy a connection goes through. One policy for every connection the
// program makes (HTTP requests, WebSocket sessions, registry pulls, downloads),
// read from the environment as libcurl reads it:
//   https URLs: https_proxy, HTTPS_PROXY;  http URLs: http_proxy, HTTP_PROXY;
//   then all_proxy, ALL_PROXY;  exceptions: no_proxy, NO_PROXY.
// HTTP_PROXY is ignored when REQUEST_METHOD is set: under CGI a client's "Proxy:"
// header arrives as HTTP_PROXY and must not pick our proxy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tess::net {

struct ProxyChoice {
  std::string url;       // as given, credentials included; "http://" added when it had no scheme
  std::string variable;  // the environment variable it came from
  std::string scheme;    // "http", "https", "socks5", ...
  std::string host;      // without brackets
  std::string port;      // default for the scheme when not given
  std::string username, password;  // percent-decoded; empty when none

  // scheme://host:port, without credentials: safe to print.
  std::string display() const;
};

// The proxy for a connection to url; none for a direct connection.
std::optional<ProxyChoice> proxyFor(std::string_view url);

// Whether NO_PROXY's list exempts host (a name, or an IP address without brackets):
// "*" alone exempts all; entries are separated by commas or spaces; a name entry
// matches the host and its subdomains (a leading "." is ignored); an IP entry
// matches that address, and "addr/bits" the addresses of that CIDR range.
bool noProxyMatches(std::string_view list, std::string_view host);

// Parses a proxy setting ("host:3128" means http://host:3128); none when unusable.
std::optional<ProxyChoice> parseProxy(std::string_view value, std::string_view variable);

}  // namespace tess::net
