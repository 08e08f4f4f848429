#include "net/system_proxy_settings.h"

#include <string>

#include "base/ascii_case.h"

namespace tess::net {

namespace {

// Calls each non-empty item of a list separated by any of seps.
template <typename F>
void eachItem(std::string_view list, std::string_view seps, F f) {
  size_t i = 0;
  while (i <= list.size()) {
    size_t end = list.find_first_of(seps, i);
    if (end == std::string_view::npos) end = list.size();
    if (end > i) f(list.substr(i, end - i));
    i = end + 1;
  }
}

// '*' stands for any run of characters; both sides are lower case.
bool wildcardMatches(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool systemBypassMatches(std::string_view bypass, std::string_view hostIn) {
  std::string host = base::lower(hostIn);
  if (host.starts_with("[") && host.ends_with("]")) host = host.substr(1, host.size() - 2);
  bool matched = false;
  eachItem(bypass, "; \t,", [&](std::string_view entry) {
    std::string e = base::lower(entry);
    if (e == "<local>") {
      // Names of the local network have no dot; addresses are not names.
      if (host.find_first_of(".:") == std::string::npos) matched = true;
      return;
    }
    if (auto sep = e.find("://"); sep != std::string::npos) e.erase(0, sep + 3);
    if (wildcardMatches(e, host)) matched = true;
  });
  return matched;
}

std::optional<ProxyChoice> systemProxyChoice(std::string_view proxies, std::string_view bypass,
                                             std::string_view scheme, std::string_view host) {
  if (systemBypassMatches(bypass, host)) return std::nullopt;
  std::string forScheme, forAll, socks;
  eachItem(proxies, "; \t", [&](std::string_view entry) {
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || entry.find("://") < eq) {
      if (forAll.empty()) forAll = entry;
      return;
    }
    auto key = base::lower(entry.substr(0, eq));
    auto value = entry.substr(eq + 1);
    if (key == scheme && forScheme.empty()) forScheme = value;
    if (key == "socks" && socks.empty())
      socks = value.find("://") == std::string_view::npos ? "socks4://" + std::string(value) : std::string(value);
  });
  const std::string& pick = !forScheme.empty() ? forScheme : !forAll.empty() ? forAll : socks;
  if (pick.empty()) return std::nullopt;
  return parseProxy(pick, kSystemProxyOrigin);
}

}  // namespace tess::net
