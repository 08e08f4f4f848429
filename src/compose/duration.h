// Durations as compose files write them: numbers each followed by a
// unit (h, m, s, ms, us or µs, ns), joined without separators ("1m30s", "1.5s",
// "500ms"), or a bare "0".
#pragma once

#include <string_view>

namespace tess::compose {

bool isComposeDuration(std::string_view s);

}  // namespace tess::compose
