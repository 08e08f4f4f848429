// Opening a path found by walking a directory tree, so that what was listed is
// what gets opened.
#pragma once

namespace tess::base {

// Opens `rel` below the directory dirFd without following a symbolic link in
// any of its components and without leaving the directory, even when a link is
// swapped in for one of them after the walk saw it. Where the kernel has no
// openat2 (before Linux 5.6), only the last component is kept from being
// followed. Returns the descriptor, or -1 with errno set (ELOOP for a link).
int openBeneath(int dirFd, const char* rel, int flags);

}  // namespace tess::base
