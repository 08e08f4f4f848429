// The process's environment as the system hands it over.
#pragma once

#include <string_view>
#include <vector>

namespace tess::os {

// Every "NAME=value" entry, in the system's order.
std::vector<std::string_view> environmentEntries();

}  // namespace tess::os
