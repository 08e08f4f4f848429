#include "watch/synced_files.h"

#include <cerrno>
#include <filesystem>
#include <set>
#include <functional>

#include "archive/sha256.h"
#include "os/file_io.h"
#include "os/file_status.h"
#include "watch/batch.h"
#include "os/path_text.h"

namespace tess::watch {

namespace {

namespace fs = std::filesystem;

// Calls fn with the relative path and the stat of every regular file the sync
// would send (not ignored, not over the size limit); directories are walked and
// unreadable parts passed over as the watcher walks and passes them over, so an
// ignored directory an exception reaches into is still walked.
void forEachSendableFile(const std::string& dir, const Matcher& m,
                         const std::function<void(const std::string&, const os::FileStatus&)>& fn) {
  std::error_code ec;
  fs::recursive_directory_iterator it(os::pathOf(dir), fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string rel = it->path().lexically_relative(os::pathOf(dir)).generic_string();
    std::error_code tec;
    if (it->is_directory(tec) && !it->is_symlink(tec)) {
      if (m.skipsDir(rel)) it.disable_recursion_pending();
      continue;
    }
    if (m.ignored(rel)) continue;
    auto st = os::lstatPath(it->path().string());
    if (!st || !st->isRegular() || st->size > kMaxFileBytes) continue;
    fn(rel, *st);
  }
}

std::string contentHash(const std::string& path) {
  auto data = os::readFile(path);
  return data ? archive::sha256Hex(*data) : std::string();
}

}  // namespace

SyncedFiles SyncedFiles::scan(const std::string& dir, const Matcher& m) {
  SyncedFiles s;
  forEachSendableFile(dir, m, [&](const std::string& rel, const os::FileStatus& st) {
    s.files_[rel] = Held{st.size, static_cast<unsigned>(st.mode & 0777), contentHash(dir + "/" + rel)};
  });
  return s;
}

SyncedFiles SyncedFiles::packed(const std::vector<archive::PackedFile>& files, const Matcher& m) {
  SyncedFiles s;
  for (const auto& f : files)
    if (!m.ignored(f.path) && f.size <= kMaxFileBytes) s.files_[f.path] = Held{f.size, f.mode, f.sha256};
  return s;
}

void SyncedFiles::record(const Batch& b) {
  for (const auto& d : b.deletes) {
    files_.erase(d);
    std::string under = d + "/";
    for (auto it = files_.lower_bound(under); it != files_.end() && it->first.starts_with(under);)
      it = files_.erase(it);
  }
  for (const auto& f : b.sent) files_[f.path] = Held{f.size, f.mode, f.sha256};
}

std::vector<Change> SyncedFiles::differences(const std::string& dir, const Matcher& m) const {
  std::vector<Change> out;
  std::map<std::string, bool> seen;
  forEachSendableFile(dir, m, [&](const std::string& rel, const os::FileStatus& st) {
    seen[rel] = true;
    auto held = files_.find(rel);
    bool same = held != files_.end() && held->second.size == st.size &&
                held->second.mode == static_cast<unsigned>(st.mode & 0777) &&
                held->second.sha256 == contentHash(dir + "/" + rel);
    if (same) return;
    // A directory of files the containers hold became this file: clear it first.
    auto under = files_.lower_bound(rel + "/");
    bool wasDir = under != files_.end() && under->first.starts_with(rel + "/");
    out.push_back(Change{.path = rel, .replaced = wasDir});
  });
  // A folder removed whole goes as one path: the topmost one that is gone.
  std::map<std::string, bool> gone;
  auto isGone = [&](const std::string& rel) {
    auto [it, added] = gone.try_emplace(rel, false);
    if (added) {
      auto st = os::lstatPath(dir + "/" + rel);
      it->second = !st && (st.error() == ENOENT || st.error() == ENOTDIR);
    }
    return it->second;
  };
  std::set<std::string> deletes;
  for (const auto& [path, _] : files_) {
    if (seen.contains(path)) continue;
    std::string del = path;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      if (isGone(path.substr(0, slash))) {
        del = path.substr(0, slash);
        break;
      }
    if (deletes.insert(del).second) out.push_back(Change{.path = del, .deleted = true, .dir = del != path});
  }
  return out;
}

}  // namespace tess::watch
