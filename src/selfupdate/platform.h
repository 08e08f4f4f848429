// The platform this program was built for, named as the release manifests name it.
#pragma once

#include <string>
#include <string_view>

namespace tess::selfupdate {

// "linux", "darwin", "windows", ...
std::string_view buildOS();
// "amd64", "arm64", ...
std::string_view buildArch();

// The executable's file name inside a release archive for that operating system.
std::string executableName(std::string_view os);

}  // namespace tess::selfupdate
