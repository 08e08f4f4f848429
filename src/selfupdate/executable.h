// Where the running program lives, so that it can be replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"

namespace tess::selfupdate {

struct LocatedExecutable {
  std::string path;  // symbolic links resolved where possible
  uint32_t mode = 0;  // permission bits
};

using ExecutableLocator = std::function<base::Result<LocatedExecutable>()>;

// The running executable.
base::Result<LocatedExecutable> currentExecutable();

}  // namespace tess::selfupdate
