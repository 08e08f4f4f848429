#include "os/browser.h"

#include <windows.h>

#include "os/command_line_win32.h"
#include "os/wide_text_win32.h"

namespace tess::os {

base::Result<void> openBrowser(const std::string& url) {
  // The handler of the URL's scheme opens it; anything but a plain URL could be read
  // by rundll32 as more than one argument.
  if (url.find_first_of(" \t\r\n\"") != std::string::npos) return base::failf("open {}: not a plain URL", url);
  wchar_t system[MAX_PATH] = {};
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return base::failf("start rundll32: no system folder");
  std::wstring app = std::wstring(system) + L"\\rundll32.exe";
  std::wstring line = L"rundll32.exe url.dll,FileProtocolHandler " + wideText(url);
  std::wstring env = childEnvironmentBlock();
  // No handles of ours, no console: it must not write over our output or end with
  // our Ctrl-C.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, env.data(), nullptr,
                        &si, &pi))
    return base::failf("start rundll32: error {}", ::GetLastError());
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

}  // namespace tess::os
