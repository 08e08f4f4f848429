/*
 * Matches a request's method and raw path against the routes in the order they were added, and the
 * first route that fits wins. Patterns and paths are cut into segments by the same split. A
 * "{name}" segment captures its percent-decoded path segment, and any other segment must equal the
 * decoded path segment exactly.
 */
#include "localplatform/router.h"

namespace tess::localplatform {

namespace {

// "/a/b" gives {"a","b"} and "/" gives {""}. For "/a/" the loop pushes "a", then finds no slash at
// index 3 and pushes "", giving {"a",""}. A path that does not start with '/' comes back whole as
// a single segment.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 1;
  if (path.empty() || path[0] != '/') return {path};
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

}  // namespace

void Router::add(std::string method, std::string pattern, Handler h, Access access) {
  routes_.push_back({std::move(method), split(pattern), std::move(h), access});
}

std::optional<Router::Match> Router::find(const std::string& method, const std::string& path) const {
  auto segs = split(path);
  for (auto& r : routes_) {
    if (r.method != method || r.segments.size() != segs.size()) continue;
    std::map<std::string, std::string> params;
    bool ok = true;
    for (size_t i = 0; i < segs.size() && ok; ++i) {
      const auto& p = r.segments[i];
      if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
        std::string v = percentDecode(segs[i]);
        // An empty capture, as in "/apps//x", fails the route, so a handler never sees an empty
        // parameter.
        ok = !v.empty();
        params[p.substr(1, p.size() - 2)] = std::move(v);
      } else {
        // Literal segments are compared after decoding, so "%61pps" matches a pattern segment
        // "apps".
        ok = percentDecode(segs[i]) == p;
      }
    }
    if (ok) return Match{&r.handler, r.access, std::move(params)};
  }
  return std::nullopt;
}

}  // namespace tess::localplatform
