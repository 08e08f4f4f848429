#include "os/file_watch.h"

#include <cerrno>

namespace tess::os {

// Watching folders on Windows (ReadDirectoryChangesW) comes with the console work
// that live sync needs there; until then the command says so up front.
base::Result<FileWatch> FileWatch::create() {
  return base::failf("live sync is not available on Windows yet \u2014 deploy without --watch");
}

SysResult<int> FileWatch::addDirectory(const std::string&) { return std::unexpected(ENOTSUP); }

void FileWatch::remove(int) {}

base::Result<bool> FileWatch::wait(const base::Context&) { return false; }

SysResult<std::vector<WatchEvent>> FileWatch::read() { return std::unexpected(ENOTSUP); }

}  // namespace tess::os
