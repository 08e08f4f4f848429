#include "os/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <mutex>

namespace tess::os {

namespace {

std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Takes ownership of a string WinHTTP allocated.
std::string narrowAndFree(LPWSTR w) {
  if (!w) return {};
  std::string s;
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n > 1) {
    s.resize(static_cast<size_t>(n - 1));
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  }
  GlobalFree(w);
  return s;
}

struct UserSettings {
  bool autoDetect = false;
  std::string autoConfigUrl, proxies, bypass;
};

UserSettings readUserSettings() {
  UserSettings u;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG c{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&c)) return u;
  u.autoDetect = c.fAutoDetect;
  u.autoConfigUrl = narrowAndFree(c.lpszAutoConfigUrl);
  u.proxies = narrowAndFree(c.lpszProxy);
  u.bypass = narrowAndFree(c.lpszProxyBypass);
  return u;
}

// One session for the program's life: WinHTTP keeps the downloaded PAC script in it.
HINTERNET session() {
  static HINTERNET s = WinHttpOpen(L"tess", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0);
  return s;
}

// What automatic configuration says for url; none when it could not run, so the fixed
// settings still apply, and an empty list when it says to connect directly.
std::optional<SystemProxy> automatic(const UserSettings& u, std::string_view url) {
  if (!u.autoDetect && u.autoConfigUrl.empty()) return std::nullopt;
  HINTERNET s = session();
  if (!s) return std::nullopt;
  std::wstring configUrl = wide(u.autoConfigUrl);
  WINHTTP_AUTOPROXY_OPTIONS o{};
  if (!configUrl.empty()) {
    o.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    o.lpszAutoConfigUrl = configUrl.c_str();
  } else {
    o.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    o.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  o.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  if (!WinHttpGetProxyForUrl(s, wide(url).c_str(), &o, &info)) return std::nullopt;
  SystemProxy p{narrowAndFree(info.lpszProxy), narrowAndFree(info.lpszProxyBypass)};
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) p = {};
  return p;
}

}  // namespace

std::optional<SystemProxy> systemProxyFor(std::string_view url) {
  static std::once_flag once;
  static UserSettings user;
  std::call_once(once, [] { user = readUserSettings(); });
  static std::mutex m;  // WinHTTP's automatic configuration is not meant to run twice at once
  std::lock_guard lock(m);
  SystemProxy p;
  if (auto a = automatic(user, url))
    p = *a;
  else
    p = {user.proxies, user.bypass};
  if (p.proxies.empty()) return std::nullopt;
  return p;
}

}  // namespace tess::os
