#include "watch/matcher.h"

#include <cerrno>

#include "base/atomic_file.h"

namespace tess::watch {

bool Matcher::ignored(std::string_view relIn) const {
  std::string rel(relIn);
  for (char& c : rel)
    if (c == '\\') c = '/';
  std::string_view first = std::string_view(rel).substr(0, rel.find('/'));
  if (first == ".git" || first == "node_modules") return true;
  if (!pm) return false;
  if (rel == "Dockerfile") return false;
  return pm->matchesOrParentMatches(rel);
}

base::Result<Matcher> newMatcher(const std::string& dir) {
  Matcher m;
  auto content = base::readFile(dir + "/.dockerignore");
  if (!content) {
    auto* os = content.error().find<base::OSError>();
    if (os && os->code == ENOENT) return m;
    return base::fail(content.error());
  }
  auto patterns = archive::parseDockerignore(*content);
  if (patterns.empty()) return m;
  m.pm = TESS_TRY(archive::DockerignoreMatcher::create(patterns));
  return m;
}

}  // namespace tess::watch
