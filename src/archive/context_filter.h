// Which entries of a build context reach the builder, as Docker decides it: the
// ignore file that applies (the Dockerfile's own "<Dockerfile>.dockerignore"
// beside it when there is one, else the context root's ".dockerignore"), the
// Dockerfiles that are always sent however they are matched, and which excluded
// directories must still be walked because an exception or a kept Dockerfile may
// lie below them. Packing and live sync share it, so both see the same context.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "archive/dockerignore.h"
#include "base/error.h"

namespace tess::archive {

// The Dockerfile's path inside dir, cleaned and slash-separated, from the value a
// compose file gives (relative to dir, or absolute); none when it lies outside.
std::optional<std::string> dockerfileInContext(const std::string& dir, std::string_view dockerfile);

class ContextFilter {
public:
  // No patterns: everything is kept.
  ContextFilter() = default;

  // `dockerfile` is the service's Dockerfile as the compose file gives it, empty
  // for a context that has none of its own (an additional context): then only the
  // root ".dockerignore" counts. A missing ignore file, or one without patterns,
  // excludes nothing; an unreadable one or a bad pattern is an error naming it.
  static base::Result<ContextFilter> load(const std::string& dir, std::string_view dockerfile);

  // The matcher, when the ignore file has patterns.
  const DockerignoreMatcher* matcher() const { return matcher_ ? &*matcher_ : nullptr; }
  // Path of the ignore file in use relative to the context; empty when none.
  const std::string& ignoreFile() const { return ignoreFile_; }

  // The root "Dockerfile" and the service's own Dockerfile: sent even when ignored.
  bool kept(std::string_view rel) const;
  // For a directory that is excluded: whether something below it may still be sent.
  bool mayKeepBelow(std::string_view dir) const;
  // Whether rel is left out (it or a parent directory matches), kept paths aside.
  bool excluded(std::string_view rel) const;

private:
  std::optional<DockerignoreMatcher> matcher_;
  std::string ignoreFile_;
  std::string dockerfile_;  // relative to the context; empty when none
};

}  // namespace tess::archive
