#include "selfupdate/replace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "base/atomic_file.h"

namespace tess::selfupdate {

namespace {

bool isPermission(int err) { return err == EACCES || err == EPERM; }

base::Error sysError(std::string_view op, const std::string& path, int err) {
  return base::Error(fmt::format("{} {}: {}", op, path, base::errnoText(err)));
}

base::Error renameError(const std::string& from, const std::string& to, int err) {
  return base::Error(fmt::format("rename {} {}: {}", from, to, base::errnoText(err)));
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

// Removes the staged file on every way out unless it was renamed into place.
class StagedFile {
public:
  explicit StagedFile(std::string path) : path_(std::move(path)) {}
  ~StagedFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  const std::string& path() const { return path_; }
  void installed() { path_.clear(); }

private:
  std::string path_;
};

}  // namespace

std::string ErrNotWritable::text() const {
  return fmt::format(
      "{} is not writable by this user, so tess cannot replace itself\n"
      "install the new version by hand instead:\n"
      "    curl -fsSL {}/install.sh | sh",
      path, endpoint);
}

base::Error notWritable(std::string path, std::string endpoint, base::Error cause) {
  ErrNotWritable e{std::move(path), std::move(endpoint), cause};
  std::string text = e.text();
  return base::Error::withPayload(std::move(e), std::move(text), std::move(cause));
}

int systemRename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

base::Result<void> replaceExecutable(const std::string& path, mode_t mode, std::string_view bytes,
                                     const std::string& endpoint, const RenameFunc& rename) {
  const std::string old = path + ".old";
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";

  std::string pattern = dir + "/.tess-update-XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    base::Error cause = sysError("open", dir + "/.tess-update-*", err);
    if (isPermission(err)) return base::fail(notWritable(path, endpoint, cause));
    return base::fail(base::wrapf(cause, "staging the new binary next to {}", path));
  }
  StagedFile staged(pattern);

  // Flushed before the rename so that a crash cannot leave an empty file at path.
  int writeErr = writeAll(fd, bytes);
  const char* op = "write";
  if (!writeErr && ::fsync(fd) != 0) {
    writeErr = errno;
    op = "sync";
  }
  if (::close(fd) != 0 && !writeErr) {
    writeErr = errno;
    op = "close";
  }
  if (writeErr) return base::fail(base::wrap(sysError(op, staged.path(), writeErr), "writing the new binary"));

  if (::chmod(staged.path().c_str(), mode & 0777) != 0)
    return base::fail(base::wrap(sysError("chmod", staged.path(), errno), "making the new binary executable"));

  ::unlink(old.c_str());
  if (int err = rename(path, old)) {
    base::Error cause = renameError(path, old, err);
    if (isPermission(err)) return base::fail(notWritable(path, endpoint, cause));
    return base::fail(base::wrap(cause, "moving the current binary aside"));
  }

  if (int err = rename(staged.path(), path)) {
    base::Error installErr = renameError(staged.path(), path, err);
    if (int restoreErrno = rename(old, path)) {
      base::Error restoreErr = renameError(old, path, restoreErrno);
      return base::fail(base::Error::withCause(
          fmt::format("installing the new binary failed ({}) and the old one could not be restored from {}: {}",
                      installErr.text(), old, restoreErr.text()),
          restoreErr));
    }
    return base::fail(base::wrap(installErr, "installing the new binary"));
  }
  staged.installed();
  ::unlink(old.c_str());
  return {};
}

}  // namespace tess::selfupdate
