/*
 * Locks with flock, which binds a lock to the open file description rather than to the process, so
 * two opens in one process exclude each other; each wait retries when a signal interrupts it.
 */
#include "os/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace tess::os {

SysResult<UniqueFd> openLockFile(const std::string& path) {
  // O_NOFOLLOW makes a symbolic link at path fail the open instead of being followed.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

int lockExclusive(int fd) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

SysResult<bool> tryLockExclusive(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(errno);
  }
  return true;
}

std::expected<UniqueFd, DirectoryLockFailure> lockDirectory(const std::string& dir) {
  // The folder itself is the lock.
  auto fd = openDirectory(dir);
  if (!fd) return std::unexpected(DirectoryLockFailure{"open", fd.error()});
  if (int err = lockExclusive(fd->get())) return std::unexpected(DirectoryLockFailure{"lock", err});
  return std::move(*fd);
}

}  // namespace tess::os
