/*
 * Splits an image reference into its four parts in a fixed order: the digest after '@', then a tag
 * after a ':' that follows the last '/', then a leading registry component. Docker Hub aliases and
 * single names are normalized before the repository is checked. baseURL maps the registry back to
 * a scheme and host.
 */
#include "ocipull/reference.h"

#include <cctype>

namespace tess::ocipull {

namespace {

// Characters allowed are lowercase letters, digits, '.', '_', '-' and '/'. prev starts as '/' so
// the first character is checked as a component start. "a//b" fails because its second '/' follows
// a '/' and is not a letter or digit.
bool validRepository(std::string_view r) {
  if (r.empty() || r.front() == '/' || r.back() == '/') return false;
  char prev = '/';
  for (char c : r) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    bool sep = c == '.' || c == '_' || c == '-';
    if (!alnum && !sep && c != '/') return false;
    // Components start with a letter or digit.
    if (prev == '/' && !alnum) return false;
    prev = c;
  }
  return true;
}

bool validTag(std::string_view t) {
  if (t.empty() || t.size() > 128 || t.front() == '.' || t.front() == '-') return false;
  for (char c : t)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') return false;
  return true;
}

// Only "sha256" has a fixed length of 64. Any other algorithm accepts non-empty lowercase hex of
// any length.
bool validDigest(std::string_view d) {
  auto colon = d.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto hex = d.substr(colon + 1);
  if (d.substr(0, colon) == "sha256" && hex.size() != 64) return false;
  if (hex.empty()) return false;
  for (char c : hex)
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
  return true;
}

bool isLoopbackHost(std::string_view registry) {
  auto host = registry;
  if (host.starts_with("[")) host = host.substr(0, host.find(']') + 1);
  else host = host.substr(0, host.find(':'));
  return host == "localhost" || host.starts_with("127.") || host == "[::1]";
}

}  // namespace

std::string Reference::baseURL() const {
  if (registry == "docker.io") return "https://registry-1.docker.io";
  return (isLoopbackHost(registry) ? "http://" : "https://") + registry;
}

base::Result<Reference> parseReference(std::string_view ref) {
  auto bad = [&](std::string_view why) { return base::failf("invalid reference format {}: {}", ref, why); };
  Reference r;
  std::string_view rest = ref;
  if (auto at = rest.find('@'); at != std::string_view::npos) {
    r.digest = rest.substr(at + 1);
    rest = rest.substr(0, at);
    if (!validDigest(r.digest)) return bad("bad digest");
  }
  auto lastSlash = rest.rfind('/');
  auto colon = rest.rfind(':');
  // A ':' before the last '/' is a registry port, as in "localhost:5000/app", not a tag.
  if (colon != std::string_view::npos && (lastSlash == std::string_view::npos || colon > lastSlash)) {
    r.tag = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
    if (!validTag(r.tag)) return bad("bad tag");
  }
  auto slash = rest.find('/');
  auto first = rest.substr(0, slash);
  // The first component is a registry only when a '/' follows and it is "localhost" or contains
  // '.', ':' or an uppercase letter. So "someuser/app" stays on Docker Hub.
  if (slash != std::string_view::npos &&
      (first == "localhost" || first.find_first_of(".:") != std::string_view::npos ||
       first.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos)) {
    r.registry = first;
    r.repository = rest.substr(slash + 1);
  } else {
    r.registry = "docker.io";
    r.repository = rest;
  }
  if (r.registry == "index.docker.io" || r.registry == "registry-1.docker.io") r.registry = "docker.io";
  // This runs after alias folding, so "index.docker.io/nginx" also becomes "library/nginx".
  if (r.registry == "docker.io" && r.repository.find('/') == std::string::npos) r.repository = "library/" + r.repository;
  if (!validRepository(r.repository)) return bad("bad repository name");
  if (r.tag.empty() && r.digest.empty()) r.tag = "latest";
  return r;
}

}  // namespace tess::ocipull
