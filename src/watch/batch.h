// Turning a burst of changes into what the sync callback sends: tar archives of
// the changed files (rotated so one stays near 60 MiB), then the deletions in
// groups of at most 500.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "watch/change.h"

namespace tess::watch {

inline constexpr int64_t kMaxFileBytes = 64LL << 20;
inline constexpr int64_t kRotateBytes = 60LL << 20;
inline constexpr size_t kDeletesPerBatch = 500;

struct Built {
  std::vector<Batch> batches;
  std::vector<std::string> skipped;  // messages, one per file left out
};

Built build(const std::string& dir, std::vector<Change> changes);

}  // namespace tess::watch
