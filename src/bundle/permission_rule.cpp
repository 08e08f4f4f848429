/*
 * Chooses the permission bits for each archive entry: the file system's own bits when they are
 * known, and fixed defaults otherwise, with regular files consulting git's index, which is read at
 * most once and only when first needed.
 */
#include "bundle/permission_rule.h"

#include <filesystem>

#include "detect/git_index.h"
#include "detect/repo.h"
#include "os/path_text.h"

namespace tess::bundle {

namespace fs = std::filesystem;

void PermissionRule::loadIndex() {
  // Set before any step that can fail, so an early return leaves an empty executable set and the
  // index is never tried again.
  loaded_ = true;
  std::error_code ec;
  fs::path dir = fs::absolute(os::pathOf(dir_), ec).lexically_normal();
  if (ec) return;
  auto root = detect::repoRoot(dir.string());
  if (!root) return;
  auto executables = detect::executablesInIndex(*root);
  if (!executables) return;
  std::string prefix = dir.lexically_relative(os::pathOf(*root)).generic_string();
  // A context outside the work tree keeps the empty set, so its files fall back to 0644.
  if (prefix.empty() || prefix.starts_with("..")) return;
  prefix_ = prefix == "." ? "" : prefix + "/";
  executables_ = std::move(*executables);
}

uint32_t PermissionRule::modeOf(std::string_view rel, const os::FileStatus& st) {
  if (st.permissionsKnown) return st.mode;
  switch (st.kind) {
    case os::FileKind::regular:
      if (!loaded_) loadIndex();
      // Example: a context at "app" under the work tree gives the prefix "app/", so rel
      // "bin/start" is looked up as "app/bin/start".
      return executables_.contains(prefix_ + std::string(rel)) ? 0755 : 0644;
    case os::FileKind::symlink: return 0777;
    default: return 0755;
  }
}

}  // namespace tess::bundle
