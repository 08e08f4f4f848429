// Showing a web page in the user's default browser.
#pragma once

#include <string>

#include "base/error.h"

namespace tess::os {

// Starts the system's opener on url without waiting for it. The caller decides which
// addresses may be opened at all.
base::Result<void> openBrowser(const std::string& url);

}  // namespace tess::os
