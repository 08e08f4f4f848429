// What the file system says about one file: its kind, permission bits, size and
// identity, in the same terms on every system.
#pragma once

#include <cstdint>
#include <string>

#include "os/file_io.h"

namespace tess::os {

enum class FileKind : uint8_t { regular, directory, symlink, charDevice, blockDevice, fifo, socket, other };

struct FileStatus {
  FileKind kind = FileKind::other;
  uint32_t mode = 0;  // permission bits with set-id and sticky (07777)
  // False where the file system keeps no permission bits (Windows): mode is then
  // only what a Unix checkout would show by default.
  bool permissionsKnown = true;
  int64_t size = 0;
  uint32_t devMajor = 0;  // a device's numbers
  uint32_t devMinor = 0;
  int64_t mtime = 0;   // last modified, seconds since the epoch
  uint32_t owner = 0;  // user id
  uint64_t device = 0;  // with inode, which file this is
  uint64_t inode = 0;

  bool isRegular() const { return kind == FileKind::regular; }
  bool isDirectory() const { return kind == FileKind::directory; }
  bool isSymlink() const { return kind == FileKind::symlink; }
};

// Symbolic links followed.
SysResult<FileStatus> statPath(const std::string& path);
// A symbolic link itself.
SysResult<FileStatus> lstatPath(const std::string& path);
// `rel` below the open directory dirFd, a symbolic link itself.
SysResult<FileStatus> lstatAt(int dirFd, const std::string& rel);
SysResult<FileStatus> statOpen(int fd);

// The target of a symbolic link exactly as stored; sizeHint, its listed size, saves
// a second read.
SysResult<std::string> readLinkAt(int dirFd, const std::string& rel, int64_t sizeHint = 0);
SysResult<std::string> readLink(const std::string& path);

}  // namespace tess::os
