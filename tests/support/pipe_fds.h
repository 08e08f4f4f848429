// An anonymous pipe as two C runtime descriptors, for tests that feed a reader as a
// script would.
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tess::testing {

// fds[0] reads, fds[1] writes; false when the system has none to give.
inline bool makePipe(int fds[2]) {
#ifdef _WIN32
  return ::_pipe(fds, 64 << 10, _O_BINARY | _O_NOINHERIT) == 0;
#else
  return ::pipe2(fds, O_CLOEXEC) == 0;
#endif
}

}  // namespace tess::testing
