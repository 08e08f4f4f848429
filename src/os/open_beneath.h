// Opening a path found by walking a directory tree, so that what was listed is
// what gets opened.
#pragma once

#include <string>

#include "os/file_io.h"

namespace tess::os {

enum class Beneath {
  file,       // to read, without waiting on a FIFO or a device
  directory,  // to list or to open what lies below
};

// Opens `rel` below the directory dirFd without following a symbolic link in
// any of its components and without leaving the directory, even when a link is
// swapped in for one of them after the walk saw it. Where the kernel has no
// openat2 (before Linux 5.6), only the last component is kept from being
// followed. A link fails with ELOOP.
SysResult<UniqueFd> openBeneath(int dirFd, const std::string& rel, Beneath what);

}  // namespace tess::os
