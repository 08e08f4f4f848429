// Which images are worth forwarding from this machine: those that name a registry
// other than Docker Hub, which the platform may not be able to pull from.
#pragma once

#include <string_view>

namespace tess::forward {

bool looksForwardable(std::string_view ref);

}  // namespace tess::forward
