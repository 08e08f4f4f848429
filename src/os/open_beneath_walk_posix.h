// The way openBeneath goes where the kernel has no openat2: declared apart so that
// its tests run it on kernels that do.
#pragma once

#include <string>

#include "os/open_beneath.h"

namespace tess::os {

// Opens `rel` below dirFd as openBeneath does, but one component at a time, each
// directory opened without following a link and relative to the one before it,
// which stays open meanwhile. A link anywhere fails with ELOOP; an absolute path or
// a ".." that climbs above dirFd fails with EXDEV, before anything is opened.
SysResult<UniqueFd> openBeneathByWalk(int dirFd, const std::string& rel, Beneath what);

}  // namespace tess::os
