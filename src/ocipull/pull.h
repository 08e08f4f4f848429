// Staging an image from its registry: every platform it offers written as an OCI
// image layout in a temporary directory, then packed into one archive.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "ocipull/registry.h"

namespace tess::ocipull {

// Writes the image named by `identifier` (and, for an index, every manifest it
// lists with their blobs) into the layout at dir, and lists it in index.json.
base::Result<void> writeLayout(const base::Context& ctx, Registry& reg, const std::string& identifier,
                               const std::string& dir);

struct PullOptions {
  base::Duration stallTimeout = kRegistryStallLimit;
  // Bytes received so far, as they arrive.
  std::function<void(int64_t)> progress;
  // A note for the user (a credential helper that is missing, for one).
  std::function<void(const std::string&)> warn;
};

// Pulls ref into the archive at path; returns the SHA-256 of its tar stream.
// Credentials come from the container-engine client's configuration.
base::Result<std::string> pull(const base::Context& ctx, const std::string& ref, const std::string& path,
                               const PullOptions& opts = {});

}  // namespace tess::ocipull
