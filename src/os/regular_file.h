// Files that a project names (compose files and includes, env files, secrets,
// configs, ignore files, the project file) come from a repository, which may put a
// FIFO where a file is expected (reading it waits for a writer that never comes,
// past SIGINT and SIGTERM) or a device (/dev/zero never ends). They are opened
// without waiting, read only when they are regular files, and only up to a limit
// that suits each kind.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "os/unique_fd.h"

namespace tess::os {

// Why a file was not read, without its path: "it is a FIFO, not a regular file", "it
// is over the 1.0 MiB limit". The payload of those refusals, for messages that name
// the file on their own.
struct FileRefusal {
  std::string reason;
};

// Opens `path` for reading if it is a regular file (symbolic links followed). A FIFO,
// device, socket or directory is refused with a FileRefusal naming its kind; a failed
// open carries an OSError, as os::readFile's do.
base::Result<UniqueFd> openRegularFile(const std::string& path);

// The whole content of the regular file `path`, refused when it holds more than
// `limit` bytes.
base::Result<std::string> readRegularFile(const std::string& path, int64_t limit);

// The same for a file openRegularFile opened, named `path` in messages.
base::Result<std::string> readRegularFile(int fd, const std::string& path, int64_t limit);

}  // namespace tess::os
