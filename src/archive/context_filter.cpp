#include "archive/context_filter.h"

#include <cerrno>

#include "base/os_error.h"
#include "os/path_text.h"
#include "os/regular_file.h"

namespace tess::archive {

std::optional<std::string> dockerfileInContext(const std::string& dir, std::string_view dockerfile) {
  std::string root = cleanSlashPath(dir);
  std::string path = dockerfile.starts_with('/') ? cleanSlashPath(dockerfile)
                                                  : cleanSlashPath(root + "/" + std::string(dockerfile));
  std::string prefix = root == "/" ? root : root + "/";
  if (!path.starts_with(prefix) || path.size() == prefix.size()) return std::nullopt;
  return path.substr(prefix.size());
}

namespace {

// Thousands of patterns fit in far less; every path of the context is matched
// against each one.
constexpr int64_t kIgnoreFileLimit = 1 << 20;

// Patterns of one ignore file; none when it does not exist.
base::Result<std::optional<std::vector<std::string>>> readIgnoreFile(const std::string& path) {
  auto content = os::readRegularFile(path, kIgnoreFileLimit);
  if (!content) {
    auto* os = content.error().find<base::OSError>();
    if (os && os->code == ENOENT) return std::nullopt;
    return base::fail(content.error());
  }
  return parseDockerignore(*content);
}

// The file rel (slash-separated) in dir, named as the system writes paths.
std::string inDir(const std::string& dir, std::string_view rel) {
  return (os::pathOf(dir) / os::pathOf(rel)).make_preferred().string();
}

}  // namespace

base::Result<ContextFilter> ContextFilter::load(const std::string& dir, std::string_view dockerfile) {
  ContextFilter f;
  std::optional<std::vector<std::string>> patterns;
  if (!dockerfile.empty()) {
    if (auto rel = dockerfileInContext(dir, dockerfile)) {
      f.dockerfile_ = *rel;
      // Docker reads the Dockerfile's own ignore file instead of the root's.
      std::string own = *rel + ".dockerignore";
      patterns = TESS_TRY(readIgnoreFile(inDir(dir, own)));
      if (patterns) f.ignoreFile_ = own;
    }
  }
  if (!patterns) {
    patterns = TESS_TRY(readIgnoreFile(inDir(dir, ".dockerignore")));
    if (patterns) f.ignoreFile_ = ".dockerignore";
  }
  if (!patterns || patterns->empty()) return f;
  auto m = DockerignoreMatcher::create(*patterns);
  if (!m) return base::fail(base::wrap(m.error(), inDir(dir, f.ignoreFile_)));
  f.matcher_ = std::move(*m);
  return f;
}

bool ContextFilter::kept(std::string_view rel) const {
  return rel == "Dockerfile" || (!dockerfile_.empty() && rel == dockerfile_);
}

bool ContextFilter::mayKeepBelow(std::string_view dir) const {
  if (!dockerfile_.empty() && dockerfile_.size() > dir.size() && dockerfile_.starts_with(dir) &&
      dockerfile_[dir.size()] == '/')
    return true;
  return matcher_ && matcher_->exceptionMayMatchBelow(dir);
}

bool ContextFilter::excluded(std::string_view rel) const {
  return matcher_ && !kept(rel) && matcher_->matchesOrParentMatches(rel);
}

}  // namespace tess::archive
