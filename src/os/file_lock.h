// Advisory whole-file locks that other tess processes honour, released when the
// descriptor closes (a killed holder included).
#pragma once

#include <expected>
#include <string>

#include "os/file_io.h"

namespace tess::os {

// Opens, creating it with mode 0600 when missing, a file kept only to be locked; a
// symbolic link in its place is refused.
SysResult<UniqueFd> openLockFile(const std::string& path);

// Waits until this process holds the exclusive lock on fd: 0 or errno.
int lockExclusive(int fd);
// Takes the exclusive lock if no one holds it: true, false while another does, or
// errno.
SysResult<bool> tryLockExclusive(int fd);

// Waits until this process holds the exclusive lock of the folder dir, kept until
// the descriptor closes; nothing is left in the folder afterwards.
struct DirectoryLockFailure {
  const char* op;  // "open" or "lock"
  int err;
};
std::expected<UniqueFd, DirectoryLockFailure> lockDirectory(const std::string& dir);

}  // namespace tess::os
