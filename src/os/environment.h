// The process's environment as the system hands it over.
#pragma once

#include <string_view>
#include <vector>

namespace tess::os {

// Every "NAME=value" entry, in the system's order.
std::vector<std::string_view> environmentEntries();

// What separates the paths of a list in one variable, as in PATH: ':' on POSIX, ';'
// on Windows, where ':' follows a drive letter.
char pathListSeparator();

}  // namespace tess::os
