// What CreateProcessW takes: one command line, quoted so that the child's runtime
// splits it back into the same arguments, and an environment block.
#pragma once

#include <string>
#include <vector>

namespace tess::os {

std::wstring quoteCommandLine(const std::vector<std::string>& argv);

// The environment of this process as a CreateProcessW block (UTF-16, each entry
// ended by a NUL, the block by another), without what a child must not see.
std::wstring childEnvironmentBlock();

}  // namespace tess::os
