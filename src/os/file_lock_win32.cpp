#include "os/file_lock.h"

#include <cerrno>

#include "os/file_handle_win32.h"
#include "os/owner_only_win32.h"
#include "os/wide_text_win32.h"

namespace tess::os {

SysResult<UniqueFd> openLockFile(const std::string& path) {
  OwnerOnlySecurity ownerOnly;
  HANDLE h = ::CreateFileW(wideText(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, ownerOnly.attributes(), OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastErrno());
  if (isReparsePoint(h)) {
    ::CloseHandle(h);
    return std::unexpected(ELOOP);
  }
  return adoptHandle(h, 0);
}

namespace {

// The whole file, as far as any file can reach.
BOOL lockAll(HANDLE h, DWORD flags) {
  OVERLAPPED at{};
  return ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, MAXDWORD, MAXDWORD, &at);
}

}  // namespace

int lockExclusive(int fd) { return lockAll(handleOf(fd), 0) ? 0 : lastErrno(); }

SysResult<bool> tryLockExclusive(int fd) {
  if (lockAll(handleOf(fd), LOCKFILE_FAIL_IMMEDIATELY)) return true;
  DWORD e = ::GetLastError();
  if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return false;
  return std::unexpected(errnoOf(e));
}

std::expected<UniqueFd, DirectoryLockFailure> lockDirectory(const std::string& dir) {
  // A folder cannot be locked here, so a file in it is, by opening it with no
  // sharing at all; the system deletes it when the holder closes it or dies.
  std::wstring path = wideText(dir + "\\.tess-directory.lock");
  for (int denied = 0;;) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      auto fd = adoptHandle(h, 0);
      if (!fd) return std::unexpected(DirectoryLockFailure{"lock", fd.error()});
      return std::move(*fd);
    }
    DWORD e = ::GetLastError();
    if (e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND || e == ERROR_DIRECTORY)
      return std::unexpected(DirectoryLockFailure{"open", errnoOf(e)});
    // Denied also while the last holder's file is still being deleted: only a
    // lasting denial means the folder is not writable.
    if (e == ERROR_ACCESS_DENIED && ++denied > 40) return std::unexpected(DirectoryLockFailure{"open", EACCES});
    if (e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED)
      return std::unexpected(DirectoryLockFailure{"lock", errnoOf(e)});
    ::Sleep(25);
  }
}

}  // namespace tess::os
