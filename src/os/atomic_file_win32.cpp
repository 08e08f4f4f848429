#include "os/atomic_file.h"

#include <aclapi.h>

#include <cerrno>

#include "os/file_handle_win32.h"
#include "os/file_names.h"
#include "os/owner_only_win32.h"
#include "os/random_hex.h"
#include "os/wide_text_win32.h"

namespace tess::os {

namespace {

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Lets the file take the access list its folder gives new files, in place of the
// owner-only one it was created with. Best effort: a file that stays private is
// never less safe than asked.
void inheritAccess(HANDLE h) {
  ACL empty;
  if (!::InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return;
  ::SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, &empty, nullptr);
}

}  // namespace

SysResult<StagedFile> StagedFile::create(const std::string& dir, std::string_view prefix) {
  // Private from the start: whoever opens a Windows file keeps the access it had
  // then, so a list set after the bytes are written would come too late.
  OwnerOnlySecurity ownerOnly;
  if (!ownerOnly.attributes()) return std::unexpected(lastErrno());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir + "\\" + std::string(prefix) + randomHex(6);
    HANDLE h = ::CreateFileW(wideText(path).c_str(), GENERIC_WRITE | WRITE_DAC | READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, ownerOnly.attributes(), CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return std::unexpected(lastErrno());
    }
    auto fd = adoptHandle(h, 0);
    if (!fd) {
      (void)removeFile(path);
      return std::unexpected(fd.error());
    }
    return StagedFile(std::move(*fd), std::move(path));
  }
  return std::unexpected(EEXIST);
}

StagedFile::StagedFile(StagedFile&& o) noexcept : fd_(std::move(o.fd_)), path_(std::exchange(o.path_, {})) {}

StagedFile::~StagedFile() {
  if (fd_.valid()) (void)closeChecked(std::move(fd_));
  if (!path_.empty()) (void)removeFile(path_);
}

std::optional<StagedFile::Failure> StagedFile::fill(std::string_view bytes, int mode) {
  int fd = fd_.get();
  std::optional<Failure> failed;
  if (int e = writeAll(fd, bytes)) failed = Failure{"write", e};
  if (!failed && (mode & 077) != 0) inheritAccess(handleOf(fd));
  if (!failed && !::FlushFileBuffers(handleOf(fd))) failed = Failure{"sync", lastErrno()};
  if (int e = closeChecked(std::move(fd_)); e && !failed) failed = Failure{"close", e};
  return failed;
}

int syncFolder(const std::string&) { return 0; }

base::Result<void> writeFileAtomic(const std::string& path, std::string_view data, int mode,
                                   std::string_view tempPrefix) {
  std::string dir = parentOf(path);
  auto staged = StagedFile::create(dir, tempPrefix);
  if (!staged) return base::failf("create temporary file in {}: {}", dir, base::errnoText(staged.error()));
  if (auto f = staged->fill(data, mode)) return base::failf("{} {}: {}", f->op, staged->path(), base::errnoText(f->err));
  if (int e = renameFile(staged->path(), path))
    return base::failf("rename {} to {}: {}", staged->path(), path, base::errnoText(e));
  staged->keep();
  return {};
}

}  // namespace tess::os
