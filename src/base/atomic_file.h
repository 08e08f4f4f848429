// Files that must never be seen half-written (the credential store, the executable)
// are written to a temporary beside their target and renamed over it in one step.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::base {

// Writes data to path atomically with the given permission bits. The temporary is
// named after `tempPrefix` in the same directory and removed on failure.
Result<void> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                             std::string_view tempPrefix = ".tmp-");

// The errno behind a failed system call, carried as the payload of its error so that
// callers can tell, say, a missing file from an unreadable one.
struct OSError {
  int code;
};

// The whole content of a file. Failures carry an OSError.
Result<std::string> readFile(const std::string& path);

// The rest of an open file, named `path` in messages; the descriptor stays open.
// Failures carry an OSError.
Result<std::string> readOpenFile(int fd, const std::string& path);

// Text of errno as the C library words it ("no such file or directory" in lower case,
// as Go words system errors).
std::string errnoText(int err);

// Writes all of data to fd, retrying writes a signal interrupted: 0, or the errno
// of the write that failed.
int writeAll(int fd, std::string_view data);

}  // namespace tess::base
