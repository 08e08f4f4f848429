/*
 * Reads the DNS host name as wide text and returns it as UTF-8, or empty on failure.
 */
#include "os/host_name.h"

#include <windows.h>

#include "os/wide_text_win32.h"

namespace tess::os {

std::string hostName() {
  wchar_t buf[256] = {};
  DWORD n = sizeof buf / sizeof buf[0];
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return "";
  return utf8Text(std::wstring_view(buf, n));
}

}  // namespace tess::os
