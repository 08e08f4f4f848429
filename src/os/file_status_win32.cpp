/*
 * Builds FileStatus on Windows from a file handle, opening paths with backup semantics so folders
 * open too, and for the lstat forms with the reparse point flag so the link itself is seen. Kinds
 * come from the handle type, the attributes and the reparse tag; modes are made up from them, so
 * permissionsKnown is always false. Link targets are read from the raw reparse data of the link.
 */
#include "os/file_status.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "os/file_handle_win32.h"
#include "os/wide_text_win32.h"

#include <winioctl.h>

namespace tess::os {

namespace {

// 100-nanosecond intervals from 1601 to 1970.
constexpr int64_t kEpochOffset = 116444736000000000LL;

// Symbolic links and junctions are links here; other reparse points (cloud files,
// deduplicated files) are the files they stand for.
bool isLinkTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

SysResult<FileStatus> statusOfHandle(HANDLE h) {
  FileStatus s;
  s.permissionsKnown = false;
  DWORD type = ::GetFileType(h);
  // Character devices and pipes return here with only a kind and a fixed mode; size, time and
  // identity stay zero.
  if (type == FILE_TYPE_CHAR) {
    s.kind = FileKind::charDevice;
    s.mode = 0666;
    return s;
  }
  if (type == FILE_TYPE_PIPE) {
    s.kind = FileKind::fifo;
    s.mode = 0600;
    return s;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::unexpected(lastErrno());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  // A reparse point counts as a link only when its tag says symbolic link or junction; if the tag
  // query fails it counts as a plain file or folder.
  bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
              ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) && isLinkTag(tag.ReparseTag);
  bool dir = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  s.kind = link ? FileKind::symlink : dir ? FileKind::directory : FileKind::regular;
  // No permission bits to report: what a Unix checkout of the same files would show
  // by default.
  s.mode = dir || link ? 0755 : (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  s.size = link ? 0 : int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  int64_t written =
      int64_t((uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
  // FILETIME counts 100 ns ticks from 1601: subtracting kEpochOffset and dividing by 10,000,000
  // gives Unix seconds, so a tick count equal to kEpochOffset becomes 0 and one 10,000,000 larger
  // becomes 1.
  s.mtime = (written - kEpochOffset) / 10000000;
  s.device = info.dwVolumeSerialNumber;
  s.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return s;
}

SysResult<FileStatus> statusOfPath(const std::string& path, DWORD flags) {
  HANDLE h = ::CreateFileW(wideText(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastErrno());
  auto s = statusOfHandle(h);
  ::CloseHandle(h);
  return s;
}

std::wstring relativeName(const std::string& rel) {
  // "." becomes an empty name and forward slashes become backslashes, so "a/b" is passed as "a\b".
  std::wstring w = rel == "." ? std::wstring() : wideText(rel);
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  return w;
}

// The reparse data of a link as the file system keeps it.
struct LinkData {
  // The fixed header of the reparse data, copied out with memcpy; it takes 16 bytes, after which
  // the names, or a symbolic link's flags, begin.
  DWORD tag;
  USHORT dataLength;
  USHORT reserved;
  USHORT substituteOffset;
  USHORT substituteLength;
  USHORT printOffset;
  USHORT printLength;
};

SysResult<std::string> linkTarget(HANDLE h) {
  // MAXIMUM_REPARSE_DATA_BUFFER_SIZE is as large as any reparse data can be, so a single call
  // reads it all.
  std::vector<unsigned char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), DWORD(buf.size()), &got, nullptr))
    return std::unexpected(lastErrno());
  LinkData d;
  std::memcpy(&d, buf.data(), sizeof d);
  if (!isLinkTag(d.tag)) return std::unexpected(EINVAL);
  // A symbolic link's names follow a flags word that a junction does not have.
  size_t names = sizeof d + (d.tag == IO_REPARSE_TAG_SYMLINK ? sizeof(ULONG) : 0);
  // The print name must lie within the bytes returned: for a symbolic link the names begin 20
  // bytes in, for a junction 16.
  if (names + d.printOffset + d.printLength > got) return std::unexpected(EINVAL);
  // printLength is in bytes, hence the division into wide characters.
  std::wstring target(d.printLength / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), buf.data() + names + d.printOffset, d.printLength);
  std::string out = utf8Text(target);
  if (d.tag == IO_REPARSE_TAG_SYMLINK) {
    ULONG flags;
    std::memcpy(&flags, buf.data() + sizeof d, sizeof flags);
    // A relative link reads as it would in a Unix checkout.
    if (flags & 1)
      for (auto& c : out)
        if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace

SysResult<FileStatus> statPath(const std::string& path) { return statusOfPath(path, 0); }

SysResult<FileStatus> lstatPath(const std::string& path) {
  return statusOfPath(path, FILE_FLAG_OPEN_REPARSE_POINT);
}

SysResult<FileStatus> lstatAt(int dirFd, const std::string& rel) {
  auto h = openRelative(handleOf(dirFd), relativeName(rel), FILE_READ_ATTRIBUTES, FILE_OPEN_REPARSE_POINT);
  if (!h) return std::unexpected(h.error());
  auto s = statusOfHandle(*h);
  ::CloseHandle(*h);
  return s;
}

SysResult<FileStatus> statOpen(int fd) {
  HANDLE h = handleOf(fd);
  // A descriptor that maps to no handle fails as EBADF before any query is made.
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(EBADF);
  return statusOfHandle(h);
}

// sizeHint is unused: the reparse buffer already has room for any target.
SysResult<std::string> readLinkAt(int dirFd, const std::string& rel, int64_t) {
  auto h = openRelative(handleOf(dirFd), relativeName(rel), FILE_READ_ATTRIBUTES, FILE_OPEN_REPARSE_POINT);
  if (!h) return std::unexpected(h.error());
  auto target = linkTarget(*h);
  ::CloseHandle(*h);
  return target;
}

SysResult<std::string> readLink(const std::string& path) {
  HANDLE h = ::CreateFileW(wideText(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastErrno());
  auto target = linkTarget(h);
  ::CloseHandle(h);
  return target;
}

}  // namespace tess::os
