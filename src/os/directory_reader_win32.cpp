/*
 * Implements DirectoryReader with GetFileInformationByHandleEx, which fills a 64 KiB buffer with a
 * chain of directory records on each call; next() hands them out one at a time and queries again
 * when the chain ends, and removeAt deletes through a handle opened relative to the directory.
 */
#include "os/directory_reader.h"

#include <cerrno>

#include "os/file_handle_win32.h"
#include "os/wide_text_win32.h"

namespace tess::os {

struct DirectoryReader::Stream {
  UniqueFd dir;
  std::vector<unsigned char> buf = std::vector<unsigned char>(64 * 1024);
  size_t at = 0;       // the next entry in buf
  bool filled = false;  // buf holds entries not all handed out
  bool started = false;
  bool ended = false;
};

DirectoryReader::DirectoryReader(std::unique_ptr<Stream> s) : stream_(std::move(s)) {}
DirectoryReader::DirectoryReader(DirectoryReader&&) noexcept = default;
DirectoryReader& DirectoryReader::operator=(DirectoryReader&&) noexcept = default;
DirectoryReader::~DirectoryReader() = default;

SysResult<DirectoryReader> DirectoryReader::open(UniqueFd dir) {
  auto s = std::make_unique<Stream>();
  s->dir = std::move(dir);
  return DirectoryReader(std::move(s));
}

SysResult<DirectoryReader> DirectoryReader::open(const std::string& path) {
  auto fd = openDirectory(path);
  if (!fd) return std::unexpected(fd.error());
  return open(std::move(*fd));
}

SysResult<std::optional<std::string>> DirectoryReader::next() {
  Stream& s = *stream_;
  for (;;) {
    if (s.ended) return std::nullopt;
    if (!s.filled) {
      // The first query uses the restart class so that listing begins at the first entry; later
      // ones continue where the last left off.
      auto cls = s.started ? FileFullDirectoryInfo : FileFullDirectoryRestartInfo;
      if (!::GetFileInformationByHandleEx(handleOf(s.dir.get()), cls, s.buf.data(), DWORD(s.buf.size()))) {
        DWORD e = ::GetLastError();
        if (e == ERROR_NO_MORE_FILES) {
          // ended sticks, so calls after the last entry return nullopt without another query.
          s.ended = true;
          return std::nullopt;
        }
        return std::unexpected(errnoOf(e));
      }
      s.started = true;
      s.filled = true;
      s.at = 0;
    }
    auto* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(s.buf.data() + s.at);
    // FileNameLength counts bytes: 10 means five UTF-16 units.
    std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
    // A zero offset marks the last record in the buffer, so the next pass queries again.
    if (info->NextEntryOffset == 0) s.filled = false;
    else s.at += info->NextEntryOffset;
    if (name != L"." && name != L"..") return utf8Text(name);
  }
}

int DirectoryReader::fd() const { return stream_->dir.get(); }

int removeAt(int dirFd, const std::string& name) {
  // FILE_OPEN_REPARSE_POINT deletes a link itself rather than its target, and
  // FILE_NON_DIRECTORY_FILE refuses a directory.
  auto h = openRelative(handleOf(dirFd), wideText(name), DELETE, FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE);
  if (!h) return h.error();
  // The delete disposition removes the file once its last handle closes, which the close below
  // does for this one.
  FILE_DISPOSITION_INFO gone{TRUE};
  int rc = ::SetFileInformationByHandle(*h, FileDispositionInfo, &gone, sizeof gone) ? 0 : lastErrno();
  ::CloseHandle(*h);
  return rc;
}

}  // namespace tess::os
