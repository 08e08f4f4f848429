// A name-service module that only says it was loaded: it creates $NSS_PROBE_MARK.
// Named in nsswitch.conf, it shows whether a program loads the host's modules.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

__attribute__((constructor)) static void markLoaded() {
  if (const char* mark = std::getenv("NSS_PROBE_MARK")) {
    int fd = ::open(mark, O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) ::close(fd);
  }
}
