/*
 * Thin wrappers over the POSIX name calls, turning a nonzero result into the errno the call left
 * behind.
 */
#include "os/file_names.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <cstdio>

namespace tess::os {

namespace {
int result(int rc) { return rc == 0 ? 0 : errno; }
}  // namespace

int makeDirectory(const std::string& path, int mode) {
  return result(::mkdir(path.c_str(), static_cast<mode_t>(mode)));
}
int hardLink(const std::string& from, const std::string& to) { return result(::link(from.c_str(), to.c_str())); }
int renameFile(const std::string& from, const std::string& to) { return result(::rename(from.c_str(), to.c_str())); }
int removeFile(const std::string& path) { return result(::unlink(path.c_str())); }

SysResult<std::string> createUniqueFile(const std::string& dir, const std::string& prefix,
                                        const std::string& suffix) {
  // mkstemps overwrites the six X's in place, and its second argument keeps the suffix out of
  // that; prefix "tess-lock-" with no suffix gives dir/tess-lock- followed by six characters.
  std::string path = (std::filesystem::path(dir) / (prefix + "XXXXXX" + suffix)).string();
  int fd = ::mkstemps(path.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return std::unexpected(errno);
  ::close(fd);
  // The file stays on disk, empty, for the caller to use and remove.
  return path;
}

}  // namespace tess::os
