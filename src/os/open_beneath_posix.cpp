#include "os/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "os/open_beneath_walk_posix.h"

namespace tess::os {

namespace {

// With O_DIRECTORY, O_NOFOLLOW refuses a link as ENOTDIR; on the way to the last
// component openat2 says ELOOP, and so must the walk.
int linkAwareErrno(int dirFd, const char* name, int err) {
  struct stat st;
  if (err == ENOTDIR && fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return err;
}

int openFlags(Beneath what) {
  return what == Beneath::directory ? O_RDONLY | O_DIRECTORY | O_CLOEXEC : O_RDONLY | O_NONBLOCK | O_CLOEXEC;
}

}  // namespace

SysResult<UniqueFd> openBeneathByWalk(int dirFd, const std::string& rel, Beneath what) {
  int flags = openFlags(what);
  if (rel.empty()) return std::unexpected(ENOENT);
  if (rel.front() == '/') return std::unexpected(EXDEV);
  std::vector<std::string> parts;
  int depth = 0;
  for (size_t start = 0; start <= rel.size();) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return std::unexpected(EXDEV);
    parts.push_back(std::move(part));
  }
  // "dir/" names a directory, as it does to the kernel.
  if (rel.back() == '/') flags |= O_DIRECTORY;

  // The directories walked through, innermost last: ".." steps back to the one
  // held open rather than asking the kernel for a parent a rename may have moved.
  std::vector<UniqueFd> held;
  auto at = [&] { return held.empty() ? dirFd : held.back().get(); };
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    if (parts[i] == "..") {
      held.pop_back();
      if (last) break;
      continue;
    }
    // O_PATH: passing through a directory needs only its search permission.
    int how = last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(at(), parts[i].c_str(), how);
    if (last) return fd < 0 ? std::unexpected(errno) : SysResult<UniqueFd>(UniqueFd(fd));
    if (fd < 0) return std::unexpected(linkAwareErrno(at(), parts[i].c_str(), errno));
    held.emplace_back(fd);
  }
  // The path ends in the base folder itself or in one reached by "..".
  int fd = openat(at(), ".", flags);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

SysResult<UniqueFd> openBeneath(int dirFd, const std::string& rel, Beneath what) {
  static std::atomic<bool> noOpenat2{false};
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(openFlags(what) | O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, dirFd, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // Some container sandboxes refuse the call rather than leaving it unknown.
    if (errno != ENOSYS && errno != EPERM) return std::unexpected(errno);
    noOpenat2.store(true, std::memory_order_relaxed);
  }
  return openBeneathByWalk(dirFd, rel, what);
}

}  // namespace tess::os
