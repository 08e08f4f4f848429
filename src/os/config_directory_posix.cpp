/*
 * Builds the per-user settings folder as "<home>/.config", failing with context when the home
 * directory cannot be found.
 */
#include "os/config_directory.h"

#include "os/user_account.h"

namespace tess::os {

base::Result<std::string> userConfigDirectory() {
  auto home = homeDirectory();
  if (!home) return base::fail(base::wrapf(home.error(), "locate home directory"));
  return *home + "/.config";
}

}  // namespace tess::os
