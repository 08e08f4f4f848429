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

}  // namespace tess::os
