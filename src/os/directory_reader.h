// The names in a directory, one at a time, in the order the file system keeps them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/file_io.h"

namespace tess::os {

class DirectoryReader {
public:
  // Takes over the open directory.
  static SysResult<DirectoryReader> open(UniqueFd dir);
  static SysResult<DirectoryReader> open(const std::string& path);
  DirectoryReader(DirectoryReader&&) noexcept;
  DirectoryReader& operator=(DirectoryReader&&) noexcept;
  ~DirectoryReader();

  // The next name ("." and ".." left out); nullopt after the last.
  SysResult<std::optional<std::string>> next();
  // The directory, for the calls that take a name relative to it.
  int fd() const;

private:
  struct Stream;
  explicit DirectoryReader(std::unique_ptr<Stream> s);
  std::unique_ptr<Stream> stream_;
};

// Every name in the directory at path, sorted by byte order.
SysResult<std::vector<std::string>> listDirectory(const std::string& path);

// Removes the file `name` in the open directory dirFd: 0 or errno.
int removeAt(int dirFd, const std::string& name);

}  // namespace tess::os
