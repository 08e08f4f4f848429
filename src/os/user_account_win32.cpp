#include "os/user_account.h"

#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "os/wide_text_win32.h"

namespace tess::os {

namespace {

// The user's security identifier, from this process's token; empty if unreadable.
std::vector<char> tokenUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> buf(size);
  bool ok = size && ::GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  ::CloseHandle(token);
  if (!ok) buf.clear();
  return buf;
}

}  // namespace

// The last part of the user's identifier (its relative id), which tells accounts of
// one machine or domain apart as a uid does.
UserId currentUser() {
  auto buf = tokenUser();
  if (buf.empty()) return 0;
  PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  UCHAR parts = *::GetSidSubAuthorityCount(sid);
  return parts ? *::GetSidSubAuthority(sid, parts - 1u) : 0;
}

base::Result<std::string> homeDirectory() {
  wchar_t* path = nullptr;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path))) {
    std::string home = utf8Text(path);
    ::CoTaskMemFree(path);
    if (!home.empty()) return home;
  } else if (path) {
    ::CoTaskMemFree(path);
  }
  if (const char* profile = std::getenv("USERPROFILE"); profile && *profile) return std::string(profile);
  return base::fail(base::Error("%USERPROFILE% is not defined"));
}

std::string userName(UserId uid) {
  if (uid == currentUser()) {
    wchar_t name[257] = {};
    DWORD n = sizeof name / sizeof name[0];
    if (::GetUserNameW(name, &n) && n > 1) return fmt::format("{} (id {})", utf8Text(std::wstring_view(name, n - 1)), uid);
  }
  return fmt::format("id {}", uid);
}

}  // namespace tess::os
