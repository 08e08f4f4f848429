// Where the running program's file is, so that it can be replaced.
#pragma once

#include <string>

#include "base/error.h"

namespace tess::os {

// The running executable's path, with symbolic links resolved where possible.
base::Result<std::string> executablePath();

}  // namespace tess::os
