#include "os/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace tess::os {

namespace {

int openBeneathRaw(int dirFd, const char* rel, int flags) {
  static std::atomic<bool> noOpenat2{false};
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, dirFd, rel, &how, sizeof how);
    // Some container sandboxes refuse the call rather than leaving it unknown.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    noOpenat2.store(true, std::memory_order_relaxed);
  }
  return openat(dirFd, rel, flags | O_NOFOLLOW);
}

}  // namespace

SysResult<UniqueFd> openBeneath(int dirFd, const std::string& rel, Beneath what) {
  int flags = what == Beneath::directory ? O_RDONLY | O_DIRECTORY | O_CLOEXEC : O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  int fd = openBeneathRaw(dirFd, rel.c_str(), flags);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

}  // namespace tess::os
