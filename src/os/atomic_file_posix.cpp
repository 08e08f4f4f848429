/*
 * POSIX atomic writes. StagedFile::create makes a unique temporary beside the target with
 * mkostemp. fill writes it, sets its mode, fsyncs and closes it. writeFileAtomic renames it over
 * the target and syncs the folder. Until keep clears the stored path, the destructor removes the
 * temporary, so each early return leaves nothing behind.
 */
#include "os/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "os/file_names.h"

namespace tess::os {

SysResult<StagedFile> StagedFile::create(const std::string& dir, std::string_view prefix) {
  // mkostemp overwrites the trailing "XXXXXX" in place, so pattern ends up holding the real path.
  std::string pattern = (std::filesystem::path(dir) / (std::string(prefix) + "XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return StagedFile(UniqueFd(fd), std::move(pattern));
}

// The source's path is emptied so that only one destructor removes the file.
StagedFile::StagedFile(StagedFile&& o) noexcept : fd_(std::move(o.fd_)), path_(std::exchange(o.path_, {})) {}

StagedFile::~StagedFile() {
  if (!path_.empty()) (void)removeFile(path_);
}

std::optional<StagedFile::Failure> StagedFile::fill(std::string_view bytes, int mode) {
  int fd = fd_.get();
  std::optional<Failure> failed;
  if (int e = writeAll(fd, bytes)) failed = Failure{"write", e};
  if (!failed && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) failed = Failure{"chmod", errno};
  if (!failed && ::fsync(fd) != 0) failed = Failure{"sync", errno};
  // The descriptor is closed even after an earlier failure. A close error is reported only if
  // nothing failed first.
  if (int e = closeChecked(std::move(fd_)); e && !failed) failed = Failure{"close", e};
  return failed;
}

int syncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // EINVAL means the file system cannot sync a folder, which counts as success.
  return err == EINVAL ? 0 : err;
}

base::Result<void> writeFileAtomic(const std::string& path, std::string_view data, int mode,
                                   std::string_view tempPrefix) {
  namespace fs = std::filesystem;
  fs::path target(path);
  // A bare file name is staged in the current directory, where the rename also lands.
  std::string dir = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  auto staged = StagedFile::create(dir, tempPrefix);
  if (!staged) return base::failf("create temporary file in {}: {}", dir, base::errnoText(staged.error()));
  if (auto f = staged->fill(data, mode)) return base::failf("{} {}: {}", f->op, staged->path(), base::errnoText(f->err));
  if (int e = renameFile(staged->path(), path))
    return base::failf("rename {} to {}: {}", staged->path(), path, base::errnoText(e));
  // After the rename the temporary's name is gone, so the destructor must not try to remove it.
  staged->keep();
  if (int e = syncFolder(dir)) return base::failf("sync {}: {}", dir, base::errnoText(e));
  return {};
}

}  // namespace tess::os
