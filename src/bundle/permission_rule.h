// The permission bits a context's archive records. Where the file system keeps
// them (Linux), they are each file's own. Where it keeps none (Windows), they are
// what a Unix checkout of the same commit shows under the usual umask 022:
// directories 0755, links 0777, files 0755 when git's index records them as
// executable (the context being inside a work tree) and 0644 otherwise. So a
// checkout of one commit packs to the same archive, and the same digest, on both.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "os/file_status.h"

namespace tess::bundle {

class PermissionRule {
public:
  // For the context at dir; git's index is read only once a file without permission
  // bits asks for it.
  explicit PermissionRule(std::string dir) : dir_(std::move(dir)) {}

  // The bits for the entry `rel` (slash-separated, relative to the context).
  uint32_t modeOf(std::string_view rel, const os::FileStatus& st);

private:
  void loadIndex();

  std::string dir_;
  bool loaded_ = false;
  std::string prefix_;  // the context's folder within the work tree: "" or "sub/dir/"
  std::set<std::string> executables_;
};

}  // namespace tess::bundle
