// A build's named additional contexts: local directories are packed and travel with
// the upload; references (images, repositories, other services) are passed on as
// written for the builder to resolve.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "bundle/bundle.h"
#include "compose/node.h"

namespace tess::bundle {

// True for a value holding "://" anywhere or starting with "service:".
bool isReferenceContext(std::string_view value);

// The service's additional contexts sorted by name.
base::Result<std::vector<AdditionalContext>> additionalContexts(const base::Context& ctx, const std::string& projectDir,
                                                                const compose::Node& service);

}  // namespace tess::bundle
