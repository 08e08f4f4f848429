/*
 * Watches folders with inotify through one nonblocking descriptor: addDirectory registers a
 * folder, wait blocks until the descriptor is readable or the context ends, and read drains what
 * is queued into WatchEvents.
 */
#include "os/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "os/wait.h"

namespace tess::os {

namespace {

// IN_ONLYDIR makes a watch on something other than a directory fail, and IN_EXCL_UNLINK drops
// events from children after they are unlinked.
constexpr uint32_t kDirEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

WatchEvent eventOf(const inotify_event& ev) {
  WatchEvent e;
  e.watch = ev.wd;
  // len counts the name with its NUL padding; zero means the event is about the watched folder
  // itself.
  if (ev.len > 0) e.name = ev.name;
  e.overflow = ev.mask & IN_Q_OVERFLOW;
  e.watchGone = ev.mask & IN_IGNORED;
  e.selfMoved = ev.mask & IN_MOVE_SELF;
  e.created = ev.mask & (IN_CREATE | IN_MOVED_TO);
  e.removed = ev.mask & (IN_DELETE | IN_MOVED_FROM);
  e.movedAway = ev.mask & IN_MOVED_FROM;
  e.changed = ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB);
  e.isDir = ev.mask & IN_ISDIR;
  return e;
}

}  // namespace

base::Result<FileWatch> FileWatch::create() {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return base::failf("inotify: {}", base::errnoText(errno));
  return FileWatch(UniqueFd(fd));
}

SysResult<int> FileWatch::addDirectory(const std::string& dir) {
  int wd = ::inotify_add_watch(fd_.get(), dir.c_str(), kDirEvents);
  if (wd < 0) return std::unexpected(errno);
  return wd;
}

void FileWatch::remove(int watch) { ::inotify_rm_watch(fd_.get(), watch); }

base::Result<bool> FileWatch::wait(const base::Context& ctx) {
  auto ready = waitReadable(fd_.get(), ctx);
  if (!ready) return base::fail(ready.error());
  return *ready == Readiness::readable;
}

SysResult<std::vector<WatchEvent>> FileWatch::read() {
  alignas(struct inotify_event) char buf[64 * 1024];
  std::vector<WatchEvent> out;
  ssize_t n = ::read(fd_.get(), buf, sizeof buf);
  if (n < 0) {
    // Nothing queued reads as an empty list, since the descriptor never blocks.
    if (errno == EAGAIN || errno == EINTR) return out;
    return std::unexpected(errno);
  }
  for (ssize_t off = 0; off < n;) {
    auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
    // Each record is the fixed header followed by len bytes of name, so the next one starts that
    // far on.
    off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    out.push_back(eventOf(*ev));
  }
  return out;
}

}  // namespace tess::os
