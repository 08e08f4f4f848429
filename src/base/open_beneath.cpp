/*
 * Opens a path relative to a directory descriptor, first through openat2 with beneath-only,
 * no-symlink resolution, and otherwise through plain openat with O_NOFOLLOW.
 */
#include "base/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace tess::base {

int openBeneath(int dirFd, const char* rel, int flags) {
  // Once openat2 is seen missing or refused, later calls in the process go straight to openat; a
  // race between threads only costs one more openat2 attempt.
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

}  // namespace tess::base
