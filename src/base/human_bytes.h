// Byte counts as people read them: "512 B", "1.5 KiB", "3.2 GiB".
#pragma once

#include <cstdint>
#include <string>

namespace tess::base {

std::string humanBytes(int64_t n);

}  // namespace tess::base
