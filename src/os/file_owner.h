// Whose a file is and who else may open it, in the terms each system has: a user id
// and permission bits on Linux, an owner and an access list on Windows. The
// credential store and the project file refuse what someone else could have written.
#pragma once

#include <optional>
#include <string>

#include "os/file_io.h"

namespace tess::os {

struct FileOwner {
  bool mine = false;    // the user running tess
  bool system = false;  // root; on Windows SYSTEM, Administrators or TrustedInstaller
  std::string name;     // for messages: "nobody (uid 65534)", "HOST\alice"
};

SysResult<FileOwner> ownerOfOpen(int fd);
SysResult<FileOwner> ownerOfPath(const std::string& path);

// How users other than the owner (and the system) can reach the file or folder, for
// a warning ("mode 0644"); none when they cannot.
std::optional<std::string> openToOthers(const std::string& path);

// What "private" means for a file here, in parentheses after the word: "0600".
const char* privateFileMode();
// The command that makes the folder dir its owner's alone, for the user to run.
std::string privateFolderCommand(const std::string& dir);

}  // namespace tess::os
