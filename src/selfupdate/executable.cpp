/*
 * Locates the running tess binary and records its permission bits, wrapping each failure with what
 * was being done.
 */
#include "selfupdate/executable.h"

#include "base/os_error.h"
#include "os/executable_path.h"
#include "os/file_status.h"

namespace tess::selfupdate {

base::Result<LocatedExecutable> currentExecutable() {
  auto path = os::executablePath();
  if (!path) return base::fail(base::wrap(path.error(), "finding the running tess binary"));
  LocatedExecutable exe{*path};
  auto st = os::statPath(exe.path);
  // The stat failure is an errno value, turned into text before wrapping.
  if (!st) return base::fail(base::wrapf(base::Error(base::errnoText(st.error())), "reading {}", exe.path));
  // Keeps only the permission bits: a mode of 0100755 becomes 0755.
  exe.mode = st->mode & 0777;
  return exe;
}

}  // namespace tess::selfupdate
