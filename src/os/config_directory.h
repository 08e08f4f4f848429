// Where per-user settings live.
#pragma once

#include <string>

#include "base/error.h"

namespace tess::os {

// ~/.config (the XDG default) on Linux; the application-data folder (%APPDATA%) on
// Windows.
base::Result<std::string> userConfigDirectory();

}  // namespace tess::os
