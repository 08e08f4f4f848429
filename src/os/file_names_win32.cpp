#include "os/file_names.h"

#include <cerrno>

#include "os/file_handle_win32.h"
#include "os/owner_only_win32.h"
#include "os/random_hex.h"
#include "os/wide_text_win32.h"

namespace tess::os {

namespace {
int result(BOOL ok) { return ok ? 0 : lastErrno(); }
}  // namespace

int makeDirectory(const std::string& path, int mode) {
  // 0700 and the like: a folder for its owner alone, and so is all that is created in it.
  OwnerOnlySecurity ownerOnly;
  SECURITY_ATTRIBUTES* sa = nullptr;
  if ((mode & 077) == 0 && !(sa = ownerOnly.attributes())) return lastErrno();
  return result(::CreateDirectoryW(wideText(path).c_str(), sa));
}

int hardLink(const std::string& from, const std::string& to) {
  return result(::CreateHardLinkW(wideText(to).c_str(), wideText(from).c_str(), nullptr));
}

int renameFile(const std::string& from, const std::string& to) {
  // Returns only once the new name is on disk, as a rename after fsync is on Linux.
  return result(
      ::MoveFileExW(wideText(from).c_str(), wideText(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

int removeFile(const std::string& path) { return result(::DeleteFileW(wideText(path).c_str())); }

SysResult<std::string> createUniqueFile(const std::string& dir, const std::string& prefix,
                                        const std::string& suffix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir + "\\" + prefix + randomHex(6) + suffix;
    HANDLE h = ::CreateFileW(wideText(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return path;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) return std::unexpected(lastErrno());
  }
  return std::unexpected(EEXIST);
}

}  // namespace tess::os
