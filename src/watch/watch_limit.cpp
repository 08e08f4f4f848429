/*
 * Finds the inotify watch limit in effect by reading two proc settings and keeping the smaller
 * readable one, and words the "cannot watch" message, naming that limit only for ENOSPC.
 */
#include "watch/watch_limit.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "base/os_error.h"

namespace tess::watch {

namespace {

// Returns 0 when the file cannot be opened, holds no number, or holds zero or less, so 0 always
// means "not readable".
long limitFromProc(const char* path) {
  std::ifstream in(path);
  long v = 0;
  if (in >> v && v > 0) return v;
  return 0;
}

}  // namespace

long watchLimit() {
  long system = limitFromProc("/proc/sys/fs/inotify/max_user_watches");
  // Inside a user namespace (a container) its own limit may be the lower one.
  long inNamespace = limitFromProc("/proc/sys/user/max_inotify_watches");
  // When only one value is readable it is returned as is; when neither is, this yields 0.
  if (system == 0) return inNamespace;
  if (inNamespace == 0) return system;
  return std::min(system, inNamespace);
}

std::string cannotWatch(const std::string& dir, int err) {
  if (err != ENOSPC) return fmt::format("cannot watch {}: {}", dir, base::errnoText(err));
  // A limit of 0 is shown as "unknown" rather than as a number.
  long limit = watchLimit();
  return fmt::format(
      "cannot watch {}: the system's limit on watched folders (fs.inotify.max_user_watches = {}) is reached: "
      "raise it or exclude folders with .dockerignore",
      dir, limit > 0 ? fmt::to_string(limit) : "unknown");
}

}  // namespace tess::watch
