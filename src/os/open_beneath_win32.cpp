#include "os/open_beneath.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include "os/file_handle_win32.h"
#include "os/wide_text_win32.h"

namespace tess::os {

// One component at a time, each opened relative to the one before and held open
// meanwhile, and each a reparse point itself rather than what it points at: a link
// or junction swapped in anywhere on the way fails with ELOOP instead of leading
// out of the folder.
SysResult<UniqueFd> openBeneath(int dirFd, const std::string& rel, Beneath what) {
  if (rel.empty()) return std::unexpected(ENOENT);
  // A drive, a root or a device path leaves the folder before any component does.
  if (rel.front() == '/' || rel.front() == '\\' || rel.find(':') != std::string::npos)
    return std::unexpected(EXDEV);
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(start, end - start);
    if (part == "..") return std::unexpected(EXDEV);
    if (!part.empty() && part != ".") parts.push_back(wideText(part));
    start = end + 1;
  }
  if (parts.empty()) parts.emplace_back();  // the folder itself

  HANDLE dir = handleOf(dirFd);
  HANDLE held = nullptr;  // the last component opened, when it is not dirFd's
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    ULONG options = FILE_OPEN_REPARSE_POINT;
    if (!last || what == Beneath::directory) options |= FILE_DIRECTORY_FILE;
    auto h = openRelative(held ? held : dir, parts[i], FILE_GENERIC_READ, options);
    if (held) ::CloseHandle(held);
    if (!h) return std::unexpected(h.error() == EACCES && !last ? ENOTDIR : h.error());
    held = *h;
    if (isReparsePoint(held)) {
      ::CloseHandle(held);
      return std::unexpected(ELOOP);
    }
  }
  return adoptHandle(held, _O_RDONLY);
}

}  // namespace tess::os
