/*
 * Reads and writes whole files with POSIX calls and reports errno as lower-case text. readFile
 * reads until end of file. writeFileAtomic writes a temporary file in the target's directory, sets
 * its mode, syncs and closes it, and then renames it over the target. Readers therefore see the
 * old contents or the new ones, and each failure after the file is created unlinks it.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/ascii_case.h"

namespace tess::base {

std::string errnoText(int err) {
  return lowerFirst(std::strerror(err));
}

// Returns 0 or the errno. It loops over partial writes and retries on EINTR.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(size_t(n));
  }
  return 0;
}

Result<std::string> readOpenFile(int fd, const std::string& path) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      // The OSError payload keeps the errno for callers to inspect.
      return fail(Error::withPayload(OSError{e}, fmt::format("read {}: {}", path, errnoText(e))));
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  return data;
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return fail(Error::withPayload(OSError{e}, fmt::format("open {}: {}", path, errnoText(e))));
  }
  auto data = readOpenFile(fd, path);
  ::close(fd);
  return data;
}

Result<void> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                             std::string_view tempPrefix) {
  namespace fs = std::filesystem;
  fs::path target(path);
  // Using the target's own directory keeps the rename on one file system.
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string tmpl = (dir / (std::string(tempPrefix) + "XXXXXX")).string();
  // mkstemp replaces the XXXXXX in tmpl in place and creates the file with mode 0600, hence the
  // fchmod below.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return failf("create temporary file in {}: {}", dir.string(), errnoText(errno));
  auto cleanup = [&](int e, std::string_view what) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return failf("{} {}: {}", what, tmpl, errnoText(e));
  };
  if (::fchmod(fd, mode) != 0) return cleanup(errno, "chmod");
  if (int e = writeAll(fd, data)) return cleanup(e, "write");
  // Syncing before the rename means the new name never refers to unwritten data.
  if (::fsync(fd) != 0) return cleanup(errno, "sync");
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return failf("close {}: {}", tmpl, errnoText(e));
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return failf("rename {} to {}: {}", tmpl, path, errnoText(e));
  }
  return {};
}

}  // namespace tess::base
