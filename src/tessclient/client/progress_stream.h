// The progress stream of one revision: newline-delimited JSON frames on one
// long-lived answer, read as they arrive and handed one by one to the caller. Also
// the one-shot read of a revision, which tells how a revision ended when its stream
// could not be rejoined.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/client.h"
#include "tessclient/client/progress_frame.h"
#include "tessclient/client/records.h"

namespace tess::client {

// "running" only.
bool succeeded(const DeploymentStatus& s);
// "running", "failed", "cancelled", "rolled_back"; unknown words are not.
bool terminal(const DeploymentStatus& s);

// What the caller tells the platform about itself when it opens the stream.
struct ProgressOptions {
  std::string org;
  std::string onInterrupt;  // "detach" or "terminate"; empty when signals are not intercepted
  bool hasTerminal = false;

  // The query string without "?", keys in sorted order; possibly empty.
  std::string query() const;
};

// Lines of the stream may grow to this many bytes; a longer one ends the reading.
inline constexpr size_t maxProgressLine = 1 << 20;

using ProgressCallback = std::function<void(ProgressFrame)>;

// Follows the revision's progress until the platform ends the stream. A non-empty
// result is the platform's closing sentence. An empty one with no error means the
// stream ended without a verdict or ctx was cancelled (the caller asks its context
// which). An error means the stream could not be opened or broke while ctx was live.
base::Result<std::string> followProgress(const base::Context& ctx, const Client& cl, const std::string& app,
                                           const std::string& revisionID, const ProgressCallback& onFrame,
                                           const ProgressOptions& opts);

// One read of a revision (the platform's `Revision` call; named apart from the record
// it returns); org may be empty.
base::Result<client::Revision> readRevision(const base::Context& ctx, const Client& cl, const std::string& app,
                                        const std::string& revisionID, const std::string& org);

}  // namespace tess::client
