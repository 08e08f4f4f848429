// RFC 3339 time stamps as the platform writes them ("2026-12-16T23:04:31Z",
// "2026-12-16T23:04:31.250+01:00"), read strictly: a malformed stamp is no time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace tess::base {

// The instant a stamp names, or none when it is not a valid RFC 3339 date-time.
std::optional<WallTime> parseRFC3339(std::string_view text);

// UTC, whole seconds: "2026-12-16T23:04:31Z".
std::string formatRFC3339(WallTime t);

}  // namespace tess::base
