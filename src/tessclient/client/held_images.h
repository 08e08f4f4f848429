// Which image and context archives the platform already holds, by the SHA-256 of
// their uncompressed tar streams, so forwarding can skip uploading them again.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/client.h"

namespace tess::client {

struct HeldSets {
  std::set<std::string> images;
  std::set<std::string> contexts;
};

// A list given as none is sent as null.
base::Result<HeldSets> heldImages(const base::Context& ctx, const Client& cl, const std::string& app,
                                  const std::string& org, const std::vector<std::string>* images,
                                  const std::vector<std::string>* contexts);

}  // namespace tess::client
