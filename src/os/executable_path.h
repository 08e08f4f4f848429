// Where the running program's file is, so that it can be replaced.
#pragma once

#include <string>

#include "base/error.h"

namespace tess::os {

// The running executable's path, with symbolic links resolved where possible.
base::Result<std::string> executablePath();

// Keeps the program at path under the name backup, leaving path free for a new one:
// a hard link where a running program's file can be renamed over (Linux); a rename
// where the system keeps it locked while it runs (Windows), so the backup stays
// until the next update removes it. 0 or errno.
int keepBackup(const std::string& path, const std::string& backup);

}  // namespace tess::os
