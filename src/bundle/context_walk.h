// The entries of a build context in archive order, listed and read ahead on
// helper threads while one thread packs them.
//
// Archive order is the byte order of the slash-separated paths ("a", "a-b",
// "a.txt", "a/b"), so a directory's entry and the entries below it are not
// always next to each other. Each directory is listed and sorted on its own, and
// the helpers work on whatever the consumer needs soonest: the listings of the
// directories it will enter, the contents of the small files it will write.
// Listing overlaps packing instead of preceding it, and what is held ahead is
// bounded, so memory does not grow with the number of entries.
//
// What is left out follows the context's ignore file (archive/context_filter.h);
// an excluded directory is walked only when something below it may come back,
// and is listed only on the way to what did. Symbolic links are never followed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/context_filter.h"
#include "base/context.h"
#include "base/error.h"
#include "os/file_status.h"

namespace tess::bundle {

struct ContextEntry {
  std::string rel;   // slash-separated, relative to the context
  std::string link;  // a symbolic link's target, exactly as stored
  os::FileStatus status;
};

// One path alone, with the same lstat and link rules as the walk.
base::Result<ContextEntry> statEntry(int rootFd, const std::string& dir, const std::string& rel);

// A path inside the context as messages show it, and a failed call on one.
std::string contextPath(const std::string& dir, std::string_view rel);
base::Error contextError(std::string_view op, const std::string& dir, std::string_view rel, int err);
// What ended a walk or a packing: the context's cause.
base::Error endedBy(const base::Context& ctx);

class ContextWalk {
public:
  struct Options {
    int threads = 4;
    bool readAhead = true;               // read small regular files on the helpers
    uint64_t maxFileSize = 256 * 1024;   // larger files are left to the consumer
    uint64_t windowBytes = 4 << 20;      // contents held ahead (one file may exceed it)
    size_t windowFiles = 1024;           // contents held ahead, counted
    size_t windowEntries = 32 * 1024;    // listed entries held (one directory may exceed it)
  };
  // A file read ahead: up to one byte more than its listed size, so that a file
  // that grew shows it; or the errno of the failed call and its name.
  struct Content {
    std::string data;
    int err = 0;
    const char* op = nullptr;  // "open" or "read"
  };
  struct Step {
    const ContextEntry* entry;
    const Content* content;  // nullptr: not read ahead, the consumer reads it
  };

  // `dir` names the context in messages; rootFd, open on it, and filter must
  // outlive the walk.
  ContextWalk(const base::Context& ctx, std::string dir, int rootFd, const archive::ContextFilter& filter,
              Options opts);
  ~ContextWalk();
  ContextWalk(const ContextWalk&) = delete;
  ContextWalk& operator=(const ContextWalk&) = delete;

  // The next entry, valid until the following call; nullopt after the last. A
  // failure to list a directory comes back when the walk reaches it.
  base::Result<std::optional<Step>> next();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::bundle
