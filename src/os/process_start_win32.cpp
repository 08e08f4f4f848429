#include "os/process_start.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace tess::os {

void fillStandardDescriptors() {
  // A program started without a console or with closed handles gets NUL, so that
  // later files never take the numbers 0, 1 and 2.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::_get_osfhandle(fd) != -1 && ::_get_osfhandle(fd) != -2) continue;
    int got = ::_open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (got >= 0 && got != fd) {
      ::_dup2(got, fd);
      ::_close(got);
    }
  }
}

void disableCoreDumps() {
  // No crash dialog and no error report that could carry memory holding a token.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace tess::os
