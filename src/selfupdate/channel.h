// Release channels. A build knows its channel from its own version: snapshots of the
// main line carry "-snapshot-" and follow dev, every other stamped version follows
// stable, and an unreleased local build ("dev") follows none.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::selfupdate {

inline constexpr std::string_view kStable = "stable";
inline constexpr std::string_view kDev = "dev";

// The failure of ChannelFor for an unreleased build; one error, so callers can ask
// is(errUnreleasedBuild).
extern const base::Error errUnreleasedBuild;

base::Result<std::string> channelFor(std::string_view version);

}  // namespace tess::selfupdate
