/*
 * Puts fd in binary mode; the previous mode _setmode returns is ignored.
 */
#include "os/binary_mode.h"

#include <fcntl.h>
#include <io.h>

namespace tess::os {

void setBinaryMode(int fd) { ::_setmode(fd, _O_BINARY); }

}  // namespace tess::os
