/*
 * Answers ownership from stat results by comparing the owner's uid with the current user and with
 * root, and by checking the group and other permission bits.
 */
#include "os/file_owner.h"

#include <fmt/format.h>

#include "os/file_status.h"
#include "os/user_account.h"

namespace tess::os {

namespace {

SysResult<FileOwner> ownerOf(const SysResult<FileStatus>& st) {
  if (!st) return std::unexpected(st.error());
  return FileOwner{.mine = st->owner == currentUser(), .system = st->owner == 0, .name = userName(st->owner)};
}

}  // namespace

SysResult<FileOwner> ownerOfOpen(int fd) { return ownerOf(statOpen(fd)); }
SysResult<FileOwner> ownerOfPath(const std::string& path) { return ownerOf(statPath(path)); }

std::optional<std::string> openToOthers(const std::string& path) {
  auto st = statPath(path);
  // Only group or other bits count: 0600 gives none, 0644 gives "mode 0644", and a failed stat
  // also gives none.
  if (!st || !(st->mode & 077)) return std::nullopt;
  return fmt::format("mode {:04o}", st->mode & 07777);
}

const char* privateFileMode() { return "0600"; }

std::string privateFolderCommand(const std::string& dir) { return "chmod 700 " + dir; }

}  // namespace tess::os
