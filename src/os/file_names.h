// Making, linking, renaming and removing names in the file system, each returning 0
// or the errno of the failure.
#pragma once

#include <string>

#include "os/file_io.h"

namespace tess::os {

// Creates one directory with the permission bits `mode` (before the umask).
int makeDirectory(const std::string& path, int mode);
// Hard-links `from` to the new name `to`.
int hardLink(const std::string& from, const std::string& to);
// Renames `from` over `to` in one step.
int renameFile(const std::string& from, const std::string& to);
int removeFile(const std::string& path);

// Creates an empty file in dir named prefix, a random part and suffix, and closes
// it: its path.
SysResult<std::string> createUniqueFile(const std::string& dir, const std::string& prefix,
                                        const std::string& suffix);

}  // namespace tess::os
