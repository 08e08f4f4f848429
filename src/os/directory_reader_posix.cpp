/*
 * Implements DirectoryReader over the C library's DIR stream: the Stream owns the DIR and closes
 * it, which also closes its descriptor, and next() skips "." and "..".
 */
#include "os/directory_reader.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tess::os {

struct DirectoryReader::Stream {
  DIR* dir;
  ~Stream() { ::closedir(dir); }
};

DirectoryReader::DirectoryReader(std::unique_ptr<Stream> s) : stream_(std::move(s)) {}
DirectoryReader::DirectoryReader(DirectoryReader&&) noexcept = default;
DirectoryReader& DirectoryReader::operator=(DirectoryReader&&) noexcept = default;
DirectoryReader::~DirectoryReader() = default;

SysResult<DirectoryReader> DirectoryReader::open(UniqueFd dir) {
  DIR* d = ::fdopendir(dir.get());
  if (!d) return std::unexpected(errno);
  // fdopendir takes the descriptor only on success, so it is released only afterwards; on failure
  // the UniqueFd still closes it.
  dir.release();
  return DirectoryReader(std::unique_ptr<Stream>(new Stream{d}));
}

SysResult<DirectoryReader> DirectoryReader::open(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return std::unexpected(errno);
  return DirectoryReader(std::unique_ptr<Stream>(new Stream{d}));
}

SysResult<std::optional<std::string>> DirectoryReader::next() {
  for (;;) {
    // readdir returns null both at the end and on error, and only a reset errno tells them apart.
    errno = 0;
    dirent* de = ::readdir(stream_->dir);
    if (!de) {
      if (errno) return std::unexpected(errno);
      return std::nullopt;
    }
    std::string_view name = de->d_name;
    if (name != "." && name != "..") return std::string(name);
  }
}

// The descriptor belongs to the DIR and closes with it.
int DirectoryReader::fd() const { return ::dirfd(stream_->dir); }

// Flag 0 removes only non-directories; a directory fails with an errno.
int removeAt(int dirFd, const std::string& name) { return ::unlinkat(dirFd, name.c_str(), 0) == 0 ? 0 : errno; }

}  // namespace tess::os
