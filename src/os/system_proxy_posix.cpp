/*
 * No system proxy on POSIX: the environment is the only setting.
 */
#include "os/system_proxy.h"

namespace tess::os {

std::optional<SystemProxy> systemProxyFor(std::string_view) { return std::nullopt; }

}  // namespace tess::os
