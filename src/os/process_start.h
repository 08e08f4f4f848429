// What the entry makes sure of before anything else runs.
#pragma once

namespace tess::os {

// Started with 0, 1 or 2 closed, the next descriptor opened (a socket, say) would
// take its number and be read or written as a standard stream: each closed one is
// given the null device. Call before anything opens a descriptor.
void fillStandardDescriptors();

// A process that holds tokens must not write them to disk in a core file.
void disableCoreDumps();

}  // namespace tess::os
