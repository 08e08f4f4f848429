// Which paths of a watched context are never sent: .git and node_modules at the
// top, and whatever packing leaves out of the context (the same ignore file and
// exceptions, the Dockerfiles always kept).
#pragma once

#include <string>
#include <string_view>

#include "archive/context_filter.h"
#include "base/error.h"

namespace tess::watch {

class Matcher {
public:
  bool ignored(std::string_view rel) const;
  // For an ignored directory: whether it must still be watched and walked, since
  // a path below it may be sent.
  bool mayKeepBelow(std::string_view rel) const;
  // A directory neither watched nor walked: ignored, with nothing below it that an
  // exception or a kept Dockerfile brings back.
  bool skipsDir(std::string_view rel) const { return ignored(rel) && !mayKeepBelow(rel); }

  archive::ContextFilter filter;
};

// Reads the ignore file that applies to dir and its Dockerfile once; a missing
// file gives a matcher without patterns.
base::Result<Matcher> newMatcher(const std::string& dir, std::string_view dockerfile = "Dockerfile");

}  // namespace tess::watch
