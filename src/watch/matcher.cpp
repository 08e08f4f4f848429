/*
 * Decides, for a context-relative path written with either separator, whether it is left out. It
 * joins a fixed rule for top-level .git and node_modules with the loaded context filter.
 */
#include "watch/matcher.h"

namespace tess::watch {
namespace {

std::string slashPath(std::string_view rel) {
  std::string out(rel);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Only the first segment counts: node_modules/x is ignored, while lib/node_modules is left to the
// filter.
bool alwaysIgnored(std::string_view rel) {
  std::string_view first = rel.substr(0, rel.find('/'));
  return first == ".git" || first == "node_modules";
}

}  // namespace

bool Matcher::ignored(std::string_view relIn) const {
  std::string rel = slashPath(relIn);
  return alwaysIgnored(rel) || filter.excluded(rel);
}

bool Matcher::mayKeepBelow(std::string_view relIn) const {
  std::string rel = slashPath(relIn);
  return !alwaysIgnored(rel) && filter.mayKeepBelow(rel);
}

base::Result<Matcher> newMatcher(const std::string& dir, std::string_view dockerfile) {
  Matcher m;
  m.filter = TESS_TRY(archive::ContextFilter::load(dir, dockerfile));
  return m;
}

}  // namespace tess::watch
