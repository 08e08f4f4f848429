// Ordering of build versions: semantic versions with an optional leading "v",
// numeric cores of any length, pre-release identifiers, and build metadata that is
// ignored. Lenient on purpose: "dev" compares as 0 rather than failing, so an
// unreleased build is older than every release.
#pragma once

#include <string_view>

namespace tess::selfupdate {

// -1 when a is older than b, 0 when they are the same build, 1 when a is newer.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace tess::selfupdate
