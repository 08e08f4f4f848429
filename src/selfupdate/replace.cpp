#include "selfupdate/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "os/file_io.h"
#include "os/unique_fd.h"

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
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  time_t dayAgo = ::time(nullptr) - 24 * 60 * 60;
  while (dirent* e = ::readdir(d)) {
    if (!std::string_view(e->d_name).starts_with(kStagedPrefix)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_mtime < dayAgo)
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// 0 or the errno of the failed write.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(size_t(n));
  }
  return 0;
}

// Removes a file on every way out (an exception included) unless told it is kept:
// the staged file until it is renamed into place, the backup always.
class RemovedOnExit {
public:
  explicit RemovedOnExit(std::string path) : path_(std::move(path)) {}
  ~RemovedOnExit() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  RemovedOnExit(const RemovedOnExit&) = delete;
  RemovedOnExit& operator=(const RemovedOnExit&) = delete;
  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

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
  return {.link = [](const std::string& from,
                     const std::string& to) { return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno; },
          .rename = [](const std::string& from,
                       const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; }};
}

base::Result<void> replaceExecutable(const std::string& path, mode_t mode, std::string_view bytes,
                                     const std::string& origin, const FileSteps& steps) {
  const std::string old = path + ".old";
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";

  // The directory itself is the lock: nothing is left behind to clean up.
  os::UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) {
    int err = errno;
    if (isPermission(err)) return base::fail(notWritable(path, origin, sysError("open", dir, err)));
    return base::fail(base::wrapf(sysError("open", dir, err), "staging the new binary next to {}", path));
  }
  while (::flock(dirFd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return base::fail(base::wrap(sysError("lock", dir, errno), "locking out other updates"));
  removeStaleStaged(dir);

  std::string pattern = dir + "/" + std::string(kStagedPrefix) + "XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    base::Error cause = sysError("open", dir + "/" + std::string(kStagedPrefix) + "*", err);
    if (isPermission(err)) return base::fail(notWritable(path, origin, cause));
    return base::fail(base::wrapf(cause, "staging the new binary next to {}", path));
  }
  RemovedOnExit staged(pattern);

  // Flushed before the rename so that a crash cannot leave an empty file at path;
  // the mode is set on the open file, never again by a name someone could swap.
  int writeErr = writeAll(fd, bytes);
  const char* op = "write";
  if (!writeErr && ::fchmod(fd, mode & 0777) != 0) {
    writeErr = errno;
    op = "chmod";
  }
  if (!writeErr && ::fsync(fd) != 0) {
    writeErr = errno;
    op = "sync";
  }
  if (::close(fd) != 0 && !writeErr) {
    writeErr = errno;
    op = "close";
  }
  if (writeErr) return base::fail(base::wrap(sysError(op, staged.path(), writeErr), "writing the new binary"));

  // Under the lock a backup name still taken is a killed run's.
  ::unlink(old.c_str());
  if (int err = steps.link(path, old)) {
    base::Error cause = pairError("link", path, old, err);
    if (isPermission(err)) return base::fail(notWritable(path, origin, cause));
    return base::fail(base::wrap(cause, "keeping a backup of the current binary"));
  }
  RemovedOnExit backup(old);
  if (int err = steps.rename(staged.path(), path))
    return base::fail(base::wrap(pairError("rename", staged.path(), path, err), "installing the new binary"));
  staged.keep();
  return {};
}

}  // namespace tess::selfupdate
