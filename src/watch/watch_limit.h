// Why a folder could not be watched, worded so the user can act on it: running
// out of inotify watches reads "no space left on device", which sounds like a
// full disk.
#pragma once

#include <string>

namespace tess::watch {

// The watch limit in effect for this process (the smaller of the system's and
// the user namespace's), or 0 when neither can be read.
long watchLimit();

// "cannot watch DIR: CAUSE", where CAUSE names the watch limit for ENOSPC.
std::string cannotWatch(const std::string& dir, int err);

}  // namespace tess::watch
