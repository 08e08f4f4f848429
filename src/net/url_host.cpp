#include "net/url_host.h"

#include <algorithm>

#include "base/ascii_case.h"
#include "os/ip_address.h"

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
  auto ip = os::parseIPAddress(host);
  if (!ip) return false;
  const auto& b = ip->bytes;
  if (!ip->v6) return b[0] == 127;
  static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(b.begin(), b.end(), one)) return true;
  return std::equal(b.begin(), b.begin() + 12, mapped) && b[12] == 127;
}

bool isHTTPSOrLoopback(std::string_view url) {
  std::string scheme = schemeOf(url);
  return scheme == "https" || (scheme == "http" && isLoopback(url));
}

}  // namespace tess::net
