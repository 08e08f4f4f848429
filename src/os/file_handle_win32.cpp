/*
 * Bridges C runtime descriptors and Windows handles: errnoOf translates Windows error codes so
 * callers see the same errno values as on POSIX, handleOf and adoptHandle move between descriptors
 * and handles, and openRelative and isReparsePoint work on handles beneath an open directory and
 * on links.
 */
#include "os/file_handle_win32.h"

#include <fcntl.h>
#include <io.h>
#include <winternl.h>

#include <cerrno>

namespace tess::os {

int errnoOf(DWORD winError) {
  switch (winError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_LOCK_VIOLATION:
      return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOTSUP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    // Any code not listed becomes EIO.
    default:
      return EIO;
  }
}

// A negative descriptor is answered without asking the runtime.
HANDLE handleOf(int fd) { return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

SysResult<UniqueFd> adoptHandle(HANDLE h, int crtFlags) {
  // _O_BINARY stops newline translation, and _O_NOINHERIT keeps the descriptor from child
  // processes.
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), crtFlags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    int e = errno;
    ::CloseHandle(h);
    // The handle is closed here so that no caller has to on failure; an errno of 0 is reported as
    // EMFILE.
    return std::unexpected(e ? e : EMFILE);
  }
  return UniqueFd(fd);
}

SysResult<HANDLE> openRelative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG options) {
  UNICODE_STRING us;
  us.Buffer = const_cast<PWSTR>(name.c_str());
  // UNICODE_STRING lengths are in bytes, not characters.
  us.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES attrs;
  InitializeObjectAttributes(&attrs, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  // SYNCHRONIZE with FILE_SYNCHRONOUS_IO_NONALERT makes a handle for ordinary synchronous calls;
  // FILE_OPEN fails if the name does not exist; sharing everything lets others keep using the
  // file; backup intent allows opening directories.
  NTSTATUS st = ::NtCreateFile(&h, access | SYNCHRONIZE, &attrs, &io, nullptr, 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                               options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
  // A negative NTSTATUS is an error; it becomes a Windows error code and then an errno.
  if (st < 0) return std::unexpected(errnoOf(::RtlNtStatusToDosError(st)));
  return h;
}

bool isReparsePoint(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  // A handle whose tag cannot be read counts as not a reparse point.
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  return tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
}

}  // namespace tess::os
