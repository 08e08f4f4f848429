/*
 * Collects every name a DirectoryReader yields, stopping at the first read error, then sorts them
 * so callers see one order whatever the file system returns.
 */
#include "os/directory_reader.h"

#include <algorithm>

namespace tess::os {

SysResult<std::vector<std::string>> listDirectory(const std::string& path) {
  auto reader = DirectoryReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  std::vector<std::string> names;
  for (;;) {
    auto name = reader->next();
    if (!name) return std::unexpected(name.error());
    if (!*name) break;
    names.push_back(std::move(**name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tess::os
