/*
 * POSIX versions of the open, read, write and close helpers: every descriptor is opened
 * close-on-exec so child processes do not inherit it, and each failure returns errno.
 */
#include "os/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tess::os {

void closeDescriptor(int fd) { ::close(fd); }

namespace {

SysResult<UniqueFd> opened(int fd) {
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

}  // namespace

SysResult<UniqueFd> openForReading(const std::string& path, bool nonBlocking) {
  // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal.
  return opened(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)));
}

SysResult<UniqueFd> openNoFollow(const std::string& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open.
  return opened(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

SysResult<UniqueFd> createFile(const std::string& path, int mode) {
  return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
}

SysResult<UniqueFd> openDirectory(const std::string& path) {
  return opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

SysResult<size_t> readSome(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t k = ::read(fd, buf, n);
    if (k >= 0) return static_cast<size_t>(k);
    // Only EINTR is retried; every other error is returned.
    if (errno != EINTR) return std::unexpected(errno);
  }
}

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write leaves the rest for the next pass.
    data.remove_prefix(size_t(n));
  }
  return 0;
}

// Released first so the UniqueFd does not close fd a second time; close's own error is returned.
int closeChecked(UniqueFd fd) { return ::close(fd.release()) == 0 ? 0 : errno; }

}  // namespace tess::os
