// What live sync deals in: the watched targets, the observed changes, and the
// batches handed to the sync callback.
#pragma once

#include <string>
#include <vector>

namespace tess::watch {

struct Target {
  std::string service;
  std::string dir;   // local build-context directory
  std::string root;  // absolute directory inside the container the context maps to
  // The service's Dockerfile as the compose file gives it: it picks the ignore file.
  std::string dockerfile = "Dockerfile";
};

struct Change {
  std::string path;  // relative to the target's Dir, "/"-separated, never empty
  bool deleted = false;
};

struct Batch {
  std::string tar;  // a complete archive, or empty for a deletion batch
  int files = 0;
  std::vector<std::string> deletes;
};

}  // namespace tess::watch
