/*
 * Reads a file's owner SID and access list and judges them against the running process's token.
 * Each query builds a Me from the token, compares SIDs with isMine and isSystem, and names them
 * with sidName for messages. openToOthers walks the allow entries of the access list and stops at
 * the first one that grants kReadAccess bits to someone neither mine nor system.
 */
#include "os/file_owner.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "os/file_handle_win32.h"
#include "os/wide_text_win32.h"

namespace tess::os {

namespace {

// The user running tess and the owner it gives new files (an elevated
// administrator's files belong to the Administrators group).
struct Me {
  // Raw token buffers; each stays empty when its query fails, and the accessor for it then gives
  // null.
  std::vector<unsigned char> user, owner;
  PSID userSid() { return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }
  PSID ownerSid() { return owner.empty() ? nullptr : reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner; }
};

// The first call only reports the size needed; a zero size or a failed second call leaves the
// buffer empty.
std::vector<unsigned char> tokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS cls) {
  DWORD size = 0;
  ::GetTokenInformation(token, cls, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (!size || !::GetTokenInformation(token, cls, buf.data(), size, &size)) buf.clear();
  return buf;
}

Me me() {
  Me m;
  HANDLE token = nullptr;
  // Without the token the Me stays empty, so isMine matches nothing.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return m;
  m.user = tokenInfo(token, TokenUser);
  m.owner = tokenInfo(token, TokenOwner);
  ::CloseHandle(token);
  return m;
}

bool isMine(Me& m, PSID sid) {
  // Either SID counts, so a file owned by the token's default owner is mine too.
  return (m.userSid() && ::EqualSid(sid, m.userSid())) || (m.ownerSid() && ::EqualSid(sid, m.ownerSid()));
}

bool isSystem(PSID sid) {
  if (::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return false;
  // TrustedInstaller, which owns what Windows itself installs.
  bool installer = std::wstring_view(text) == L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  ::LocalFree(text);
  return installer;
}

std::string sidName(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD nameLen = 256, domainLen = 256;
  SID_NAME_USE use;
  // A resolved account reads "DOMAIN\name", or just the name when the domain is empty; otherwise
  // the SID in string form, and failing that a fixed phrase.
  if (::LookupAccountSidW(nullptr, sid, name, &nameLen, domain, &domainLen, &use))
    return utf8Text(domainLen ? std::wstring(domain) + L"\\" + name : std::wstring(name));
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown user";
  std::string out = utf8Text(text);
  ::LocalFree(text);
  return out;
}

SysResult<FileOwner> ownerOfHandle(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return std::unexpected(errnoOf(rc));
  Me m = me();
  // owner points into sd, so sd is freed only after the names have been built from it.
  FileOwner out{.mine = isMine(m, owner), .system = isSystem(owner), .name = sidName(owner)};
  ::LocalFree(sd);
  return out;
}

constexpr DWORD kReadAccess = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | FILE_WRITE_DATA | GENERIC_WRITE;

}  // namespace

SysResult<FileOwner> ownerOfOpen(int fd) { return ownerOfHandle(handleOf(fd)); }

SysResult<FileOwner> ownerOfPath(const std::string& path) {
  HANDLE h = ::CreateFileW(wideText(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(lastErrno());
  auto out = ownerOfHandle(h);
  ::CloseHandle(h);
  return out;
}

std::optional<std::string> openToOthers(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring wide = wideText(path);
  if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
    return std::nullopt;
  std::optional<std::string> found;
  // A missing access list is reported at once, and the loop below does not run.
  if (!dacl) found = "it has no access list, so anyone may open it";
  Me m = me();
  for (DWORD i = 0; dacl && !found && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    // Deny entries and other entry types are skipped; only allow entries can open the file to
    // others.
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    if ((allowed->Mask & kReadAccess) && !isMine(m, sid) && !isSystem(sid))
      found = "its access list lets " + sidName(sid) + " in";
  }
  ::LocalFree(sd);
  return found;
}

const char* privateFileMode() { return "your account alone"; }

std::string privateFolderCommand(const std::string& dir) {
  // The folder is quoted, and %USERNAME% is left for the user's shell to expand.
  return "icacls \"" + dir + "\" /inheritance:r /grant:r \"%USERNAME%:(OI)(CI)F\"";
}

}  // namespace tess::os
