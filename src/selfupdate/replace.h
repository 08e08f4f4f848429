// Putting a new executable in place of the running one so that a `tess` exists at
// its path at every moment: the new bytes are staged beside it, the current file is
// hard-linked to a backup name, and the staged one is renamed over the path (one
// atomic step). Killed anywhere in between, the old binary is still at the path.
// Windows keeps a running program's file locked: there the current file is renamed
// to the backup name ("tess.exe.old") instead, put back if the new one cannot be
// renamed in, and left behind until the next update removes it.
// Updates of one directory hold a lock on it for the whole replacement, so two
// never remove each other's backup or staged file; staged files a killed run left
// are removed once they are a day old.
//
// Windows keeps the running program's file open against writes and removal but lets
// it be renamed, so there the current file is renamed to the backup name instead, the
// staged one takes its place, and the backup, still in use, stays until the next
// update removes it (the only moment the path is empty is between the two renames;
// a failed second rename puts the old file back).
//
// Nothing here escalates privileges: a directory this user cannot write is reported
// as ErrNotWritable, whose text names the command that installs by hand from the
// release origin (which a repository's project file never chooses).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::selfupdate {

// Payload of the error for an executable this user may not replace.
struct ErrNotWritable {
  std::string path;
  std::string origin;
  base::Error cause;

  std::string text() const;
};

base::Error notWritable(std::string path, std::string origin, base::Error cause);

// The two file steps of a replacement, each returning 0 or an errno value;
// replaceable in tests to fail or observe the moment between them.
struct FileSteps {
  std::function<int(const std::string& from, const std::string& to)> link;
  std::function<int(const std::string& from, const std::string& to)> rename;
  bool moveAside = false;  // rename the current file to the backup rather than link it
  static FileSteps system();
};

// Replaces the file at path with bytes, giving it the permission bits of mode. The
// staged temporary (".tess-update-*" beside path) never outlives the call.
base::Result<void> replaceExecutable(const std::string& path, uint32_t mode, std::string_view bytes,
                                     const std::string& origin, const FileSteps& steps = FileSteps::system());

}  // namespace tess::selfupdate
