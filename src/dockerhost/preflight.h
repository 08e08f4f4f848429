// Whether a local container engine answers at all, asked with a short ping.
#pragma once

#include <string_view>

#include "base/context.h"

namespace tess::dockerhost {

// Any HTTP answer to GET /_ping within 2 s counts, whatever its status.
bool preflight(const base::Context& ctx);
// The same for an explicit DOCKER_HOST value.
bool preflight(const base::Context& ctx, std::string_view dockerHost);

}  // namespace tess::dockerhost
