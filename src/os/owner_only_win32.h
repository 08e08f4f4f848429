// Windows has no permission bits; what mode 0600 and 0700 mean elsewhere is an
// access list that lets the current user alone in, and inherits nothing.
#pragma once

#include <windows.h>

#include <string>

namespace tess::os {

// The current user's security identifier in its "S-1-5-..." form, or "".
std::string currentUserSid();

class OwnerOnlySecurity {
public:
  OwnerOnlySecurity();
  ~OwnerOnlySecurity();
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // For CreateFileW and CreateDirectoryW; null when the list could not be built
  // (GetLastError says why).
  SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }
  // The list itself, to set on an open file.
  PACL dacl() const;

private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// Sets the owner-only list on the open handle (opened with WRITE_DAC): 0 or errno.
int restrictToOwner(HANDLE h);

}  // namespace tess::os
