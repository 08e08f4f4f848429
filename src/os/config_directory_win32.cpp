/*
 * Asks the shell for the roaming application-data folder and converts it to UTF-8, falling back to
 * %APPDATA% when that call fails.
 */
#include "os/config_directory.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "os/wide_text_win32.h"

namespace tess::os {

base::Result<std::string> userConfigDirectory() {
  wchar_t* path = nullptr;
  if (::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) {
    std::string out = utf8Text(path);
    ::CoTaskMemFree(path);
    return out;
  }
  ::CoTaskMemFree(path);
  // An empty %APPDATA% counts as unset.
  if (const char* appData = std::getenv("APPDATA"); appData && *appData) return std::string(appData);
  return base::failf("locate the application-data folder: %APPDATA% is not set");
}

}  // namespace tess::os
