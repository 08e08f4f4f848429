// .dockerignore files: the reader that turns a file into patterns, and the
// matcher that decides whether a path of a build context is excluded.
//
// Patterns use the usual syntax: "*" (any run of characters within one path
// element), "?" (one character other than "/"), "[...]" classes with ranges and
// "^" negation, "\" escapes, "**" across any number of directories, and "!" for
// an exception. The last pattern that matches decides, and a path is excluded
// when it or one of its parent directories is.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::archive {

// The patterns of a .dockerignore file, in order: comment lines (starting with
// "#") and blank lines dropped, white space trimmed, each pattern cleaned as a
// slash-separated path with a leading "/" removed, "!" kept in front.
std::vector<std::string> parseDockerignore(std::string_view content);

// Go's path.Clean: the shortest equivalent slash-separated path.
std::string cleanSlashPath(std::string_view p);

class DockerignoreMatcher {
public:
  // Fails for a pattern that is not valid, naming it.
  static base::Result<DockerignoreMatcher> create(const std::vector<std::string>& patterns);

  DockerignoreMatcher(DockerignoreMatcher&&) noexcept;
  DockerignoreMatcher& operator=(DockerignoreMatcher&&) noexcept;
  ~DockerignoreMatcher();

  // Whether `path` (slash-separated, relative to the context root) or one of its
  // parent directories is excluded.
  bool matchesOrParentMatches(std::string_view path) const;

  // For walking a tree, where every parent of an entry has been visited first:
  // a directory's state records, per pattern, whether the pattern matches the
  // directory or one of its parents, so that each entry is tested once per
  // pattern instead of once per pattern and parent. The root's state is empty.
  using DirState = std::vector<char>;
  DirState enterDir(std::string_view dir, const DirState& parent) const;
  // Same answer as matchesOrParentMatches(path) for a path directly inside the
  // directory whose state is given.
  bool matchesIn(std::string_view path, const DirState& dir) const;

  // Whether some exception ("!") could match a path below the directory `dir`,
  // so that an excluded directory must still be walked for what comes back. It
  // may say yes when nothing below does (the walk then finds nothing), never no
  // when something does.
  bool exceptionMayMatchBelow(std::string_view dir) const;

  bool empty() const;

  struct Pattern;

private:
  DockerignoreMatcher();
  std::vector<Pattern> patterns_;
  bool hasExceptions_ = false;
};

}  // namespace tess::archive
