#include "net/proxy_policy.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ascii_case.h"
#include "net/system_proxy_settings.h"
#include "net/url_host.h"
#include "os/ip_address.h"
#include "os/system_proxy.h"

namespace tess::net {

namespace {

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Scheme and host (brackets removed, lower case) of a URL.
std::pair<std::string, std::string> schemeAndHost(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  return {base::lower(url.substr(0, sep)), base::lower(urlHost(url))};
}

using os::IPAddress;

bool samePrefix(const IPAddress& a, const IPAddress& b, int bits) {
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
  }
  return true;
}

bool entryMatches(std::string_view entry, const std::string& host, const std::optional<IPAddress>& hostIp) {
  if (entry.starts_with("[")) {
    auto close = entry.find(']');
    std::string_view rest = close == std::string_view::npos ? std::string_view{} : entry.substr(close + 1);
    entry = entry.substr(1, close == std::string_view::npos ? entry.size() - 1 : close - 1);
    if (rest.starts_with("/")) return entryMatches(std::string(entry) + std::string(rest), host, hostIp);
  }
  if (hostIp) {
    std::string addr(entry);
    int bits = hostIp->v6 ? 128 : 32;
    if (auto slash = addr.find('/'); slash != std::string::npos) {
      char* end = nullptr;
      long b = std::strtol(addr.c_str() + slash + 1, &end, 10);
      if (*end != '\0' || end == addr.c_str() + slash + 1 || b < 0 || b > bits) return false;
      bits = static_cast<int>(b);
      addr.resize(slash);
    }
    auto net = os::parseIPAddress(addr);
    return net && net->v6 == hostIp->v6 && samePrefix(*net, *hostIp, bits);
  }
  if (entry.starts_with(".")) entry.remove_prefix(1);
  if (entry.empty()) return false;
  std::string e = base::lower(entry);
  if (host == e) return true;
  return host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.';
}

}  // namespace

std::string ProxyChoice::display() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + h + ":" + port;
}

bool noProxyMatches(std::string_view list, std::string_view hostIn) {
  auto trimmed = list;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
  if (trimmed == "*") return true;
  std::string host = base::lower(hostIn);
  if (host.starts_with("[") && host.ends_with("]")) host = host.substr(1, host.size() - 2);
  while (host.ends_with(".")) host.pop_back();
  auto hostIp = os::parseIPAddress(host);
  size_t i = 0;
  while (i < list.size()) {
    size_t end = list.find_first_of(", \t", i);
    if (end == std::string_view::npos) end = list.size();
    auto entry = list.substr(i, end - i);
    while (entry.ends_with(".")) entry.remove_suffix(1);
    if (!entry.empty() && entryMatches(entry, host, hostIp)) return true;
    i = end + 1;
  }
  return false;
}

std::optional<ProxyChoice> parseProxy(std::string_view value, std::string_view variable) {
  std::string v(value);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
  if (v.empty()) return std::nullopt;
  if (v.find("://") == std::string::npos) v = "http://" + v;
  ProxyChoice p;
  p.url = v;
  p.variable = std::string(variable);
  auto sep = v.find("://");
  p.scheme = base::lower(v.substr(0, sep));
  std::string_view auth = std::string_view(v).substr(sep + 3);
  auth = auth.substr(0, auth.find_first_of("/?#"));
  if (auto at = auth.rfind('@'); at != std::string_view::npos) {
    auto userinfo = auth.substr(0, at);
    auto colon = userinfo.find(':');
    p.username = percentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) p.password = percentDecode(userinfo.substr(colon + 1));
    auth.remove_prefix(at + 1);
  }
  std::string_view portText;
  if (auth.starts_with("[")) {
    auto close = auth.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    p.host = std::string(auth.substr(1, close - 1));
    if (close + 1 < auth.size() && auth[close + 1] == ':') portText = auth.substr(close + 2);
  } else if (auto colon = auth.rfind(':'); colon != std::string_view::npos) {
    p.host = std::string(auth.substr(0, colon));
    portText = auth.substr(colon + 1);
  } else {
    p.host = std::string(auth);
  }
  if (p.host.empty()) return std::nullopt;
  // Without a port libcurl dials 1080 (443 for an https proxy); so do we.
  p.port = !portText.empty() ? std::string(portText) : p.scheme == "https" ? "443" : "1080";
  return p;
}

std::optional<ProxyChoice> proxyFor(std::string_view url) {
  auto [scheme, host] = schemeAndHost(url);
  if (scheme == "ws") scheme = "http";
  if (scheme == "wss") scheme = "https";
  std::vector<const char*> names;
  if (scheme == "https") {
    names = {"https_proxy", "HTTPS_PROXY"};
  } else if (scheme == "http") {
    names = {"http_proxy"};
    if (envValue("REQUEST_METHOD").empty()) names.push_back("HTTP_PROXY");
  }
  names.push_back("all_proxy");
  names.push_back("ALL_PROXY");
  std::optional<ProxyChoice> chosen;
  for (const char* name : names) {
    auto value = envValue(name);
    if (value.empty()) continue;
    chosen = parseProxy(value, name);
    if (chosen) break;
  }
  // The system's settings serve only a user who set no variable at all: one set for
  // another scheme is a choice of its own.
  if (!chosen && (scheme == "http" || scheme == "https")) {
    bool anySet = false;
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
      anySet = anySet || !envValue(name).empty();
    if (!anySet) {
      std::string asHttp = scheme + std::string(url.substr(url.find("://")));  // WinHTTP knows no ws://
      if (auto system = os::systemProxyFor(asHttp)) chosen = systemProxyChoice(system->proxies, system->bypass, scheme, host);
    }
  }
  if (!chosen) return std::nullopt;
  auto noProxy = envValue("no_proxy");
  if (noProxy.empty()) noProxy = envValue("NO_PROXY");
  if (!noProxy.empty() && noProxyMatches(noProxy, host)) return std::nullopt;
  return chosen;
}

}  // namespace tess::net
