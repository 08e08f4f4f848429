#include "os/environment.h"

#include <windows.h>

#include <mutex>
#include <set>
#include <string>

#include "os/wide_text_win32.h"

namespace tess::os {

std::vector<std::string_view> environmentEntries() {
  // The system's block is UTF-16 and may change; the entries handed out stay valid
  // for the life of the process, so each distinct one is kept.
  static std::mutex mu;
  static auto* kept = new std::set<std::string>;
  std::vector<std::string_view> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return out;
  std::lock_guard l(mu);
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
    if (*e == L'=') continue;  // the hidden per-drive folders ("=C:=C:\...")
    out.emplace_back(*kept->insert(utf8Text(e)).first);
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

char pathListSeparator() { return ';'; }

}  // namespace tess::os
