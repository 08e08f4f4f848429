// Putting a new executable in place of the running one without ever leaving a torn
// file at its path: the new bytes are staged beside it, the old file is moved aside,
// the staged one is renamed in, and the old one is put back if that last step fails.
// The old file is moved aside rather than overwritten because some systems refuse to
// replace a running executable; the next update removes what such a system left.
//
// Nothing here escalates privileges: a directory this user cannot write is reported
// as ErrNotWritable, whose text names the command that installs by hand.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::selfupdate {

// Payload of the error for an executable this user may not replace.
struct ErrNotWritable {
  std::string path;
  std::string endpoint;
  base::Error cause;

  std::string text() const;
};

base::Error notWritable(std::string path, std::string endpoint, base::Error cause);

// Renames from to to; 0 on success, else an errno value. Replaceable in tests, so
// that the step between moving the old file aside and putting the new one in place
// can be made to fail.
using RenameFunc = std::function<int(const std::string& from, const std::string& to)>;
int systemRename(const std::string& from, const std::string& to);

// Replaces the file at path with bytes, giving it the permission bits of mode. The
// staged temporary (".tess-update-*" beside path) never outlives the call.
base::Result<void> replaceExecutable(const std::string& path, mode_t mode, std::string_view bytes,
                                     const std::string& endpoint, const RenameFunc& rename = systemRename);

}  // namespace tess::selfupdate
