// Turning a burst of changes into what the sync callback sends: the deletions
// first, in groups of at most 500 paths and 8 KiB of header, then tar archives of
// the changed files (rotated so one stays near 60 MiB). The last group of
// deletions rides with the first archive, which the platform applies in that
// order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "watch/change.h"

namespace tess::watch {

inline constexpr int64_t kMaxFileBytes = 64LL << 20;
inline constexpr int64_t kRotateBytes = 60LL << 20;
inline constexpr size_t kDeletesPerBatch = 500;
// Many proxies refuse a request header line over 8 KiB: the JSON value stays
// under that with room for the header's name.
inline constexpr size_t kDeleteHeaderBytes = 8000;

// The length of the JSON array of paths that carries a batch's deletions.
size_t deleteHeaderBytes(const std::vector<std::string>& paths);

struct Built {
  std::vector<Batch> batches;
  std::vector<std::string> skipped;  // messages, one per file left out
};

Built build(const std::string& dir, std::vector<Change> changes);

}  // namespace tess::watch
