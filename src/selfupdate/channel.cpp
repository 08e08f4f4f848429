/*
 * Maps a build's version string to its release channel, failing with one shared error for
 * unreleased builds.
 */
#include "selfupdate/channel.h"

#include "base/text_format.h"

namespace tess::selfupdate {

const base::Error errUnreleasedBuild = base::errorf(
    "this is an unreleased local build (version {}), so it follows no channel\n"
    "name the one to replace it from:\n"
    "    tess update --channel {}",
    base::quote("dev"), kStable);

base::Result<std::string> channelFor(std::string_view version) {
  if (version.empty() || version == "dev") return base::fail(errUnreleasedBuild);
  // A snapshot marker anywhere wins; "1.0.0-rc.1" has none and so follows stable.
  if (version.find("-snapshot-") != std::string_view::npos) return std::string(kDev);
  return std::string(kStable);
}

}  // namespace tess::selfupdate
