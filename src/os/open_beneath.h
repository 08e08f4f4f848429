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
// swapped in for one of them after the walk saw it. A link fails with ELOOP
// (ENOTDIR when it is the last component and a directory was asked for), a
// way out (an absolute path, a ".." above dirFd) with EXDEV. Where the kernel has
// no openat2 (before Linux 5.6, and under qemu-user) the path is walked one
// component at a time to the same effect.
SysResult<UniqueFd> openBeneath(int dirFd, const std::string& rel, Beneath what);

}  // namespace tess::os
