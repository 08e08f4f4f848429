// What the containers hold of a watched context, as far as the sync knows: the
// tree as it was when watching began, and every file sent or path deleted since.
// When events were lost, comparing it with the local tree finds what to send.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "archive/packed_files.h"
#include "watch/change.h"
#include "watch/matcher.h"

namespace tess::watch {

class SyncedFiles {
public:
  // The files of the tree now (regular files that are not ignored).
  static SyncedFiles scan(const std::string& dir, const Matcher& m);

  // The files a packed context holds (those the sync would send).
  static SyncedFiles packed(const std::vector<archive::PackedFile>& files, const Matcher& m);

  // A batch the platform applied: its deletions, then its files.
  void record(const Batch& b);

  // Changes that make the containers match the tree: files that are new or differ
  // in size, mode or content, and deletions of the files that are gone.
  std::vector<Change> differences(const std::string& dir, const Matcher& m) const;

  size_t size() const { return files_.size(); }

private:
  struct Held {
    int64_t size = 0;
    unsigned mode = 0;
    std::string sha256;
  };
  std::map<std::string, Held> files_;
};

}  // namespace tess::watch
