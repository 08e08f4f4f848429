/*
 * Asks Windows for the main module's path, doubling the buffer until the whole path fits.
 */
#include "os/executable_path.h"

#include <windows.h>

#include "base/os_error.h"
#include "os/file_handle_win32.h"
#include "os/wide_text_win32.h"

namespace tess::os {

base::Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return base::fail(base::Error("locate the running program: " + base::errnoText(lastErrno())));
    // A result equal to the buffer size means truncation: a 300-unit path in 260 units returns
    // 260, so the buffer grows to 520 and the call is repeated.
    if (n < buf.size()) {
      buf.resize(n);
      return utf8Text(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace tess::os
