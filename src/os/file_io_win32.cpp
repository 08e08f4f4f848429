/*
 * Windows versions of the open, read, write and close helpers: files are opened with CreateFileW,
 * turned into C runtime descriptors by adoptHandle, and read and written through _read and _write,
 * with errors translated to errno so callers match the POSIX build.
 */
#include "os/file_io.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>

#include "os/file_handle_win32.h"
#include "os/owner_only_win32.h"
#include "os/wide_text_win32.h"

namespace tess::os {

void closeDescriptor(int fd) { ::_close(fd); }

namespace {

// Lets other openers read, write, rename and delete a file while it is open here.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

SysResult<UniqueFd> opened(HANDLE h, int crtFlags) {
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastErrno());
  return adoptHandle(h, crtFlags);
}

}  // namespace

SysResult<UniqueFd> openForReading(const std::string& path, bool) {
  // nonBlocking has no effect here; backup semantics lets a directory be opened as well.
  return opened(::CreateFileW(wideText(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                _O_RDONLY);
}

SysResult<UniqueFd> openNoFollow(const std::string& path) {
  HANDLE h = ::CreateFileW(wideText(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // The link itself is opened, then refused with ELOOP; a failed open falls through to opened,
  // which reports its error.
  if (h != INVALID_HANDLE_VALUE && isReparsePoint(h)) {
    ::CloseHandle(h);
    return std::unexpected(ELOOP);
  }
  return opened(h, _O_RDONLY);
}

SysResult<UniqueFd> createFile(const std::string& path, int mode) {
  // A file meant for its owner alone (0600) gets an access list that says so from
  // the moment it exists.
  OwnerOnlySecurity ownerOnly;
  // Only the group and other bits matter: 0600 & 077 is 0, so owner-only; 0644 gives 044 and the
  // default security.
  SECURITY_ATTRIBUTES* sa = (mode & 077) == 0 ? ownerOnly.attributes() : nullptr;
  // If the owner-only access list cannot be built, no file is created.
  if ((mode & 077) == 0 && !sa) return std::unexpected(lastErrno());
  return opened(::CreateFileW(wideText(path).c_str(), GENERIC_WRITE, kShareAll, sa, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr),
                _O_WRONLY);
}

SysResult<UniqueFd> openDirectory(const std::string& path) {
  HANDLE h = ::CreateFileW(wideText(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastErrno());
  BY_HANDLE_FILE_INFORMATION info{};
  // If the attributes cannot be read, the handle is accepted as it is.
  if (::GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(h);
    return std::unexpected(ENOTDIR);
  }
  return adoptHandle(h, _O_RDONLY);
}

SysResult<size_t> readSome(int fd, char* buf, size_t n) {
  for (;;) {
    // _read takes an unsigned count and returns int, so one call reads at most INT_MAX bytes and
    // the caller sees a short read.
    int k = ::_read(fd, buf, static_cast<unsigned>(std::min<size_t>(n, INT_MAX)));
    if (k >= 0) return static_cast<size_t>(k);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // Capped like _read; the loop writes the rest.
    int n = ::_write(fd, data.data(), static_cast<unsigned>(std::min<size_t>(data.size(), INT_MAX)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(size_t(n));
  }
  return 0;
}

// Released first so the UniqueFd does not close fd again; _close's error is returned.
int closeChecked(UniqueFd fd) { return ::_close(fd.release()) == 0 ? 0 : errno; }

}  // namespace tess::os
