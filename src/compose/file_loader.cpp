/*
 * Implements the reading half of FileLoader. read checks cancellation and parses a size-bounded
 * regular file; prepare substitutes, checks schema, normalises and resolves paths in that order;
 * prepared caches the result.
 */
#include "compose/file_loader.h"

#include <filesystem>

#include "os/regular_file.h"
#include "compose/normalize.h"
#include "compose/paths.h"
#include "compose/schema.h"
#include "compose/yaml_reader.h"

namespace tess::compose {

namespace {

// Far beyond any real compose file, and a bound on what a repository can make tess
// parse.
constexpr int64_t kComposeFileLimit = 16 << 20;

}  // namespace

std::string FileLoader::displayName(const std::string& path) const {
  // e.g. workingDir /w and path /w/a/x.yml give a/x.yml; /wx/y.yml keeps its full path because of
  // the slash.
  if (!workingDir.empty() && path.starts_with(workingDir + "/")) return path.substr(workingDir.size() + 1);
  return path;
}

base::Result<Node> FileLoader::read(const std::string& path) const {
  if (ctx && ctx->done()) return base::fail(*ctx->cause());
  auto text = os::readRegularFile(path, kComposeFileLimit);
  if (!text) return base::fail(base::wrapf(text.error(), "read {}", displayName(path)));
  return readYAML(*text, displayName(path));
}

base::Result<void> FileLoader::prepare(Node& root, const std::string& baseDir) const {
  Interpolator in{lookup, unset};
  TESS_TRY_VOID(interpolateTree(root, in));
  std::vector<std::string> found;
  TESS_TRY_VOID(checkSchema(root, found));
  if (warnings) warnings->insert(warnings->end(), found.begin(), found.end());
  TESS_TRY_VOID(normalizeFile(root));
  resolvePaths(root, baseDir, lookup);
  return {};
}

base::Result<const Node*> FileLoader::prepared(const std::string& path, const std::string& baseDir) {
  // The key pairs path and base directory, because the same file resolved against another
  // directory gives a different tree.
  std::string key = path + "\n" + baseDir;
  if (auto it = cache.find(key); it != cache.end()) return &it->second;
  Node root = TESS_TRY(read(path));
  TESS_TRY_VOID(prepare(root, baseDir));
  // std::map never moves its elements, so the returned pointer stays valid as the cache grows.
  return &cache.emplace(key, std::move(root)).first->second;
}

}  // namespace tess::compose
