/*
 * Translates stat results into FileStatus for the four ways of naming a file, and reads link
 * targets relative to an open directory.
 */
#include "os/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tess::os {

namespace {

FileKind kindOf(mode_t m) {
  switch (m & S_IFMT) {
    case S_IFREG: return FileKind::regular;
    case S_IFDIR: return FileKind::directory;
    case S_IFLNK: return FileKind::symlink;
    case S_IFCHR: return FileKind::charDevice;
    case S_IFBLK: return FileKind::blockDevice;
    case S_IFIFO: return FileKind::fifo;
    case S_IFSOCK: return FileKind::socket;
    default: return FileKind::other;
  }
}

// errno is read here before anything else can change it, so each caller passes rc straight from
// its stat call.
SysResult<FileStatus> statusOf(int rc, const struct stat& st) {
  if (rc != 0) return std::unexpected(errno);
  FileStatus s;
  s.kind = kindOf(st.st_mode);
  s.mode = st.st_mode & 07777;
  s.size = st.st_size;
  s.devMajor = major(st.st_rdev);
  s.devMinor = minor(st.st_rdev);
  s.mtime = st.st_mtim.tv_sec;
  s.owner = st.st_uid;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  return s;
}

}  // namespace

SysResult<FileStatus> statPath(const std::string& path) {
  struct stat st {};
  int rc = ::stat(path.c_str(), &st);
  return statusOf(rc, st);
}

SysResult<FileStatus> lstatPath(const std::string& path) {
  struct stat st {};
  int rc = ::lstat(path.c_str(), &st);
  return statusOf(rc, st);
}

SysResult<FileStatus> lstatAt(int dirFd, const std::string& rel) {
  struct stat st {};
  int rc = ::fstatat(dirFd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  return statusOf(rc, st);
}

SysResult<FileStatus> statOpen(int fd) {
  struct stat st {};
  int rc = ::fstat(fd, &st);
  return statusOf(rc, st);
}

SysResult<std::string> readLinkAt(int dirFd, const std::string& rel, int64_t sizeHint) {
  // readlinkat writes no terminating NUL and gives no sign of truncation, so the buffer starts one
  // byte past the hint (at least 64): a hint of 10 gives 65 bytes.
  std::string out(static_cast<size_t>(std::max<int64_t>(sizeHint, 64)) + 1, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dirFd, rel.c_str(), out.data(), out.size());
    if (n < 0) return std::unexpected(errno);
    // A result as long as the buffer may have been cut short, so the buffer doubles, from 65 to
    // 130, and the read repeats.
    if (static_cast<size_t>(n) < out.size()) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    out.resize(out.size() * 2);
  }
}

// AT_FDCWD resolves a relative path from the current directory.
SysResult<std::string> readLink(const std::string& path) { return readLinkAt(AT_FDCWD, path); }

}  // namespace tess::os
