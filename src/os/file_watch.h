// Changes in watched directories as the system reports them, one watch per
// directory (not recursive).
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "os/file_io.h"

namespace tess::os {

struct WatchEvent {
  int watch = -1;         // the directory's watch
  std::string name;       // the entry within it; empty: the directory itself
  bool overflow = false;  // the system dropped events: rescan
  bool watchGone = false;  // the watch ended (its directory was removed)
  bool selfMoved = false;  // the watched directory itself was moved
  bool created = false;    // created, or moved in
  bool removed = false;    // deleted, or moved away
  bool movedAway = false;
  bool changed = false;    // written, closed after writing, or its attributes changed
  bool isDir = false;
};

class FileWatch {
public:
  // Fails where the system cannot watch folders, saying so.
  static base::Result<FileWatch> create();

  // Watches the entries of dir: the watch that its events carry. Watching a
  // directory again gives the same watch.
  SysResult<int> addDirectory(const std::string& dir);
  void remove(int watch);

  // Waits until events are ready (true) or ctx ends (false).
  base::Result<bool> wait(const base::Context& ctx);
  // The events ready now; none when another reader took them first.
  SysResult<std::vector<WatchEvent>> read();

private:
  explicit FileWatch(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace tess::os
