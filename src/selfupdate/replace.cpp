#include "selfupdate/replace.h"

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "base/os_error.h"
#include "os/atomic_file.h"
#include "os/directory_reader.h"
#include "os/executable_path.h"
#include "os/file_lock.h"
#include "os/file_names.h"
#include "os/file_status.h"
#include "selfupdate/platform.h"
#include "os/path_text.h"

namespace tess::selfupdate {

namespace {

bool isPermission(int err) { return err == EACCES || err == EPERM; }

base::Error sysError(std::string_view op, const std::string& path, int err) {
  return base::Error(fmt::format("{} {}: {}", op, path, base::errnoText(err)));
}

base::Error pairError(std::string_view op, const std::string& from, const std::string& to, int err) {
  return base::Error(fmt::format("{} {} {}: {}", op, from, to, base::errnoText(err)));
}

constexpr std::string_view kStagedPrefix = ".tess-update-";

// Staged files of runs killed before they could remove them; a day is far longer
// than any update takes, so a younger one may belong to a run still going on
// elsewhere (another directory lock holder on a shared file system).
void removeStaleStaged(const std::string& dir) {
  auto d = os::DirectoryReader::open(dir);
  if (!d) return;
  int64_t dayAgo = std::time(nullptr) - 24 * 60 * 60;
  for (;;) {
    auto name = d->next();
    if (!name || !*name) return;
    if (!std::string_view(**name).starts_with(kStagedPrefix)) continue;
    auto st = os::lstatAt(d->fd(), **name);
    if (st && st->isRegular() && st->mtime < dayAgo) os::removeAt(d->fd(), **name);
  }
}

// Removes the backup on every way out (an exception included).
class RemovedOnExit {
public:
  explicit RemovedOnExit(std::string path) : path_(std::move(path)) {}
  ~RemovedOnExit() { os::removeFile(path_); }
  RemovedOnExit(const RemovedOnExit&) = delete;
  RemovedOnExit& operator=(const RemovedOnExit&) = delete;

private:
  std::string path_;
};

}  // namespace

std::string ErrNotWritable::text() const {
  return fmt::format(
      "{} is not writable by this user, so tess cannot replace itself\n"
      "install the new version by hand instead:\n"
      "    curl -fsSL {}/install.sh | sh",
      path, origin);
}

base::Error notWritable(std::string path, std::string origin, base::Error cause) {
  ErrNotWritable e{std::move(path), std::move(origin), cause};
  std::string text = e.text();
  return base::Error::withPayload(std::move(e), std::move(text), std::move(cause));
}

FileSteps FileSteps::system() {
  return {.link = os::hardLink, .rename = os::renameFile, .moveAside = buildOS() == "windows"};
}

base::Result<void> replaceExecutable(const std::string& path, uint32_t mode, std::string_view bytes,
                                     const std::string& origin, const FileSteps& steps) {
  const std::string old = path + ".old";
  std::string dir = os::pathOf(path).parent_path().string();
  if (dir.empty()) dir = ".";

  auto lock = os::lockDirectory(dir);
  if (!lock) {
    auto [op, err] = lock.error();
    if (std::string_view(op) == "lock")
      return base::fail(base::wrap(sysError(op, dir, err), "locking out other updates"));
    if (isPermission(err)) return base::fail(notWritable(path, origin, sysError(op, dir, err)));
    return base::fail(base::wrapf(sysError(op, dir, err), "staging the new binary next to {}", path));
  }
  removeStaleStaged(dir);

  auto staged = os::StagedFile::create(dir, kStagedPrefix);
  if (!staged) {
    int err = staged.error();
    base::Error cause = sysError("open", dir + "/" + std::string(kStagedPrefix) + "*", err);
    if (isPermission(err)) return base::fail(notWritable(path, origin, cause));
    return base::fail(base::wrapf(cause, "staging the new binary next to {}", path));
  }
  // Flushed before the rename so that a crash cannot leave an empty file at path.
  if (auto f = staged->fill(bytes, static_cast<int>(mode & 0777)))
    return base::fail(base::wrap(sysError(f->op, staged->path(), f->err), "writing the new binary"));

  // Under the lock a backup name still taken is a killed run's, or on Windows the
  // binary the last update moved aside.
  os::removeFile(old);
  if (int err = steps.moveAside ? steps.rename(path, old) : steps.link(path, old)) {
    base::Error cause = pairError(steps.moveAside ? "rename" : "link", path, old, err);
    if (isPermission(err)) return base::fail(notWritable(path, origin, cause));
    return base::fail(base::wrap(cause, "keeping a backup of the current binary"));
  }
  RemovedOnExit backup(old);
  if (int err = steps.rename(staged->path(), path)) {
    if (steps.moveAside) steps.rename(old, path);
    return base::fail(base::wrap(pairError("rename", staged->path(), path, err), "installing the new binary"));
  }
  staged->keep();
  // The new binary is in place and runs; a folder that cannot be synced only leaves
  // it less sure to survive a power loss, which is no reason to report a failure.
  (void)os::syncFolder(dir);
  return {};
}

}  // namespace tess::selfupdate
