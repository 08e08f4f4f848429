// The .dockerignore reader and matcher. The input is a .dockerignore file, then
// optionally a NUL byte and paths to test, one a line. Every test path must get the
// same answer from the one-shot check and from the walk's per-directory states, and
// no kept path may lie below an excluded directory the walk would skip.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "archive/dockerignore.h"

namespace {

using tess::archive::DockerignoreMatcher;

// A path as a walk of the context produces it: relative, clean, no "." or "..".
bool walkable(std::string_view p) {
  return !p.empty() && p != "." && p.front() != '/' && !p.starts_with("../") && p != ".." &&
         tess::archive::cleanSlashPath(p) == p;
}

void check(const DockerignoreMatcher& m, std::string_view path) {
  if (!walkable(path)) {
    (void)m.matchesOrParentMatches(path);
    return;
  }
  DockerignoreMatcher::DirState state;
  for (size_t i = path.find('/'); i != std::string_view::npos; i = path.find('/', i + 1))
    state = m.enterDir(path.substr(0, i), state);
  bool excluded = m.matchesOrParentMatches(path);
  if (m.matchesIn(path, state) != excluded) std::abort();
  // A path that is kept below an excluded directory must be reachable: the walk
  // enters that directory only when an exception may match below it.
  if (!excluded)
    for (size_t i = path.find('/'); i != std::string_view::npos; i = path.find('/', i + 1))
      if (m.matchesOrParentMatches(path.substr(0, i)) && !m.exceptionMayMatchBelow(path.substr(0, i))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::vector<std::string> patterns = tess::archive::parseDockerignore(input.substr(0, nul));
  auto m = DockerignoreMatcher::create(patterns);
  if (!m) return 0;

  std::vector<std::string> paths;
  if (nul != std::string_view::npos) {
    std::string_view rest = input.substr(nul + 1);
    for (size_t start = 0; start <= rest.size();) {
      size_t eol = rest.find('\n', start);
      if (eol == std::string_view::npos) eol = rest.size();
      paths.emplace_back(rest.substr(start, eol - start));
      start = eol + 1;
    }
  } else {
    paths = {"a", "a/b", "a/b/c.txt", "node_modules/x/y.js", "README.md", "docs/a/b.md", "x.pyc", "dir/keep/inner"};
    // The patterns themselves, as paths, reach the matching branches.
    for (const auto& p : patterns) paths.push_back(p.starts_with("!") ? p.substr(1) : p);
  }
  for (const auto& p : paths) check(*m, p);
  return 0;
}
