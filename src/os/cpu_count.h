// How many processors this process may run on.
#pragma once

namespace tess::os {

// The processors this process may use (its affinity, not the machine's total); at
// least 1.
int usableCpuCount();

}  // namespace tess::os
