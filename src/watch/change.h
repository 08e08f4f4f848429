// What live sync deals in: the watched targets, the observed changes, and the
// batches handed to the sync callback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <optional>

#include "os/spool.h"

namespace tess::watch {

struct Target {
  std::string service;
  std::string dir;   // local build-context directory
  std::string root;  // absolute directory inside the container the context maps to
  // The service's Dockerfile as the compose file gives it: it picks the ignore file.
  std::string dockerfile = "Dockerfile";
  // The context as the deploy packed it, when known: what the containers start
  // from, so edits made while the deploy ran are synced first.
  std::optional<os::Spool> packed;
};

struct Change {
  std::string path;  // relative to the target's Dir, "/"-separated, never empty
  bool deleted = false;
  bool dir = false;       // the event was about a directory
  // Removed and made again within one burst, with a directory on one side: what
  // the container holds there must go before the new content is written, or
  // stale files stay (directory to directory) or the write fails (a type change).
  bool replaced = false;
  // Events were lost: compare the whole tree with what was synced (path empty).
  bool rescan = false;
};

// Folds a later event of the same path into the pending one: the later event
// decides whether the path is deleted, but a replacement seen earlier in the
// burst still has to be cleared.
Change absorb(const Change& earlier, Change later);

// One file as sent, to know later whether its local copy still matches.
struct SentFile {
  std::string path;
  int64_t size = 0;
  unsigned mode = 0;   // permission bits
  std::string sha256;  // of the content sent
};

// Deletions are applied before the archive's files, so one batch may replace a
// directory by a file or the other way round.
struct Batch {
  std::string tar;  // a complete archive, or empty for a deletion batch
  int files = 0;
  std::vector<std::string> deletes;
  std::vector<SentFile> sent;  // what tar holds
};

}  // namespace tess::watch
