// Which paths of a watched context are never sent: .git and node_modules at the
// top, and whatever the context's .dockerignore excludes (except the root
// Dockerfile, which the build always needs).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "archive/dockerignore.h"
#include "base/error.h"

namespace tess::watch {

class Matcher {
public:
  bool ignored(std::string_view rel) const;

  std::optional<archive::DockerignoreMatcher> pm;  // none without patterns
};

// Reads <dir>/.dockerignore once; a missing file gives a matcher without patterns.
base::Result<Matcher> newMatcher(const std::string& dir);

}  // namespace tess::watch
