/*
 * Builds an access list that grants full access to the current user's SID alone, and applies it to
 * new or already open files. currentUserSid reads the user SID from the process token as text.
 * OwnerOnlySecurity turns that SID into a protected security descriptor for creation calls.
 * restrictToOwner takes the list out of that descriptor and sets it on an existing handle.
 */
#include "os/owner_only_win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "os/file_handle_win32.h"
#include "os/wide_text_win32.h"

namespace tess::os {

std::string currentUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  std::string out;
  if (size && ::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    wchar_t* text = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
      out = utf8Text(text);
      ::LocalFree(text);
    }
  }
  ::CloseHandle(token);
  return out;
}

OwnerOnlySecurity::OwnerOnlySecurity() {
  std::string sid = currentUserSid();
  // Without a SID, descriptor_ stays null and attributes() returns null.
  if (sid.empty()) return;
  // P: protected, nothing inherited from the folder above; OICI: what is created
  // inside a folder inherits the same; FA: full access.
  std::wstring sddl = wideText("D:P(A;OICI;FA;;;" + sid + ")");
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr))
    descriptor_ = nullptr;
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
  if (descriptor_) ::LocalFree(descriptor_);
}

PACL OwnerOnlySecurity::dacl() const {
  if (!descriptor_) return nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  // When present is false the descriptor carries no list, and callers get null.
  if (!::GetSecurityDescriptorDacl(descriptor_, &present, &acl, &defaulted) || !present) return nullptr;
  return acl;
}

int restrictToOwner(HANDLE h) {
  OwnerOnlySecurity sec;
  PACL acl = sec.dacl();
  if (!acl) return lastErrno();
  // PROTECTED_DACL_SECURITY_INFORMATION keeps entries inherited from the parent folder from being
  // added back.
  DWORD rc = ::SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, acl, nullptr);
  return rc == ERROR_SUCCESS ? 0 : errnoOf(rc);
}

}  // namespace tess::os
