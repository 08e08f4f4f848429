// The name this machine goes by.
#pragma once

#include <string>

namespace tess::os {

// The system's host name, or "".
std::string hostName();

}  // namespace tess::os
