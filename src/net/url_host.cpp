#include "net/url_host.h"

#include <arpa/inet.h>

#include <algorithm>

#include "base/ascii_case.h"

namespace tess::net {

namespace {

// The scheme in lower case, or "" when the URL does not start with one and "://".
std::string schemeOf(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return "";
  return base::lower(url.substr(0, sep));
}

}  // namespace

std::string urlHost(std::string_view url) {
  if (auto sep = url.find("://"); sep != std::string_view::npos) url.remove_prefix(sep + 3);
  std::string_view auth = url.substr(0, url.find_first_of("/?#"));
  if (auto at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
  if (auth.starts_with("[")) return std::string(auth.substr(1, auth.find(']') - 1));
  return std::string(auth.substr(0, auth.rfind(':')));
}

bool isLoopback(std::string_view url) {
  if (schemeOf(url).empty()) return false;
  std::string host = base::lower(urlHost(url));
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  unsigned char v4[4], v6[16];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), v6) == 1) {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(v6, v6 + 16, one)) return true;
    return std::equal(v6, v6 + 12, mapped) && v6[12] == 127;
  }
  return false;
}

bool isHTTPSOrLoopback(std::string_view url) {
  std::string scheme = schemeOf(url);
  return scheme == "https" || (scheme == "http" && isLoopback(url));
}

}  // namespace tess::net
