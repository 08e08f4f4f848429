#include "net/url_host.h"

namespace tess::net {

std::string urlHost(std::string_view url) {
  if (auto sep = url.find("://"); sep != std::string_view::npos) url.remove_prefix(sep + 3);
  std::string_view auth = url.substr(0, url.find_first_of("/?#"));
  if (auto at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
  if (auth.starts_with("[")) return std::string(auth.substr(1, auth.find(']') - 1));
  return std::string(auth.substr(0, auth.rfind(':')));
}

}  // namespace tess::net
