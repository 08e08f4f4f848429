/*
 * Counts the set bits of this process's affinity mask, so 0b1011 gives 3; if the mask cannot be
 * read or is empty, uses the hardware thread count, never less than 1.
 */
#include "os/cpu_count.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

namespace tess::os {

int usableCpuCount() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process)
    return std::max(1, std::popcount(static_cast<unsigned long long>(process)));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace tess::os
