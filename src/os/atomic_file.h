// Files that must never be seen half-written (the credential store, the executable)
// are written to a temporary beside their target and renamed over it in one step.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "os/file_io.h"

namespace tess::os {

// Writes data to path atomically with the given permission bits. The temporary is
// named after `tempPrefix` in the same directory and removed on failure.
base::Result<void> writeFileAtomic(const std::string& path, std::string_view data, int mode,
                                   std::string_view tempPrefix = ".tmp-");

// Puts a folder's entries (a name just renamed into it) on the disk: until then a
// power loss can bring back the old file, or none. 0 or an errno; a file system
// that cannot sync a folder is not a failure. On Windows the rename itself writes
// through, so there is nothing left to do.
int syncFolder(const std::string& dir);

// A new file beside its target, named `prefix` and a random suffix, removed on every
// way out (an exception included) until it is kept.
class StagedFile {
public:
  // The step of fill() that failed, and its errno.
  struct Failure {
    const char* op;  // "write", "chmod", "sync" or "close"
    int err;
  };

  static SysResult<StagedFile> create(const std::string& dir, std::string_view prefix);
  StagedFile(StagedFile&& o) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  // Writes bytes, sets the permission bits on the open file (never again by a name
  // someone could swap), flushes it to disk and closes it.
  std::optional<Failure> fill(std::string_view bytes, int mode);
  const std::string& path() const { return path_; }
  // Leaves the file where it is (it was renamed into place).
  void keep() { path_.clear(); }

private:
  StagedFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
};

}  // namespace tess::os
