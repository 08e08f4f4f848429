// The C library of Windows opens the standard streams in text mode, where it writes
// "\r\n" for every "\n" and stops reading at a Ctrl-Z; what tess passes through
// (remote output, log lines, a token) must go as its bytes, as on Linux.
#pragma once

namespace tess::os {

// No translation of line ends on fd from here on (nothing to do on POSIX).
void setBinaryMode(int fd);

}  // namespace tess::os
