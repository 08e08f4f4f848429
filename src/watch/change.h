// What live sync deals in: the watched targets, the observed changes, and the
// batches handed to the sync callback.
#pragma once

#include <string>
#include <vector>

namespace tess::watch {

struct Target {
  std::string Service;
  std::string Dir;   // local build-context directory
  std::string Root;  // absolute directory inside the container the context maps to
};

struct Change {
  std::string Path;  // relative to the target's Dir, "/"-separated, never empty
  bool Deleted = false;
};

struct Batch {
  std::string Tar;  // a complete archive, or empty for a deletion batch
  int Files = 0;
  std::vector<std::string> Deletes;
};

}  // namespace tess::watch
