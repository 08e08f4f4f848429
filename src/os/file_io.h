// Reading and writing whole files and open descriptors, with the loops that
// interrupted and short transfers need.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/os_error.h"
#include "os/unique_fd.h"

namespace tess::os {

// A value, or the errno of the call that failed.
template <class T>
using SysResult = std::expected<T, int>;

// Opens an existing file for reading; `nonBlocking` keeps a FIFO from waiting for a
// writer.
SysResult<UniqueFd> openForReading(const std::string& path, bool nonBlocking = false);
// The same without waiting, refusing a symbolic link in the last component (ELOOP).
SysResult<UniqueFd> openNoFollow(const std::string& path);
// Creates or empties a file for writing with the permission bits `mode` (before the
// umask).
SysResult<UniqueFd> createFile(const std::string& path, int mode);
// Opens a directory, to read or to open what lies beneath it.
SysResult<UniqueFd> openDirectory(const std::string& path);

// Up to n bytes into buf, retrying reads a signal interrupted; 0 at the end.
SysResult<size_t> readSome(int fd, char* buf, size_t n);

// Writes all of data to fd, retrying writes a signal interrupted: 0, or the errno
// of the write that failed.
int writeAll(int fd, std::string_view data);

// Closes fd and says how it went (a write's failure may show only here): 0 or errno.
int closeChecked(UniqueFd fd);

// The whole content of a file. Failures carry a base::OSError.
base::Result<std::string> readFile(const std::string& path);

// The rest of an open file, named `path` in messages; the descriptor stays open.
// Failures carry a base::OSError.
base::Result<std::string> readOpenFile(int fd, const std::string& path);

}  // namespace tess::os
