// What git's index records about the files of a work tree, read straight from the
// index file (no git program is run; versions 2, 3 and 4, SHA-1 and SHA-256).
#pragma once

#include <optional>
#include <set>
#include <string>

namespace tess::detect {

// The paths the index holds as executable files (mode 100755), slash-separated and
// relative to the work tree `root`. None when root has no readable index.
std::optional<std::set<std::string>> executablesInIndex(const std::string& root);

// The same for the bytes of an index file; none when they are not one.
std::optional<std::set<std::string>> executablesInIndexData(std::string_view data);

}  // namespace tess::detect
