/*
 * Reads the /proc/self/exe link, which Linux keeps pointing at the running executable, and
 * resolves it with realpath.
 */
#include "os/executable_path.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "os/file_names.h"

namespace tess::os {

base::Result<std::string> executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return base::fail(base::Error("readlink /proc/self/exe: " + base::errnoText(errno)));
  std::string path(buf, size_t(n));
  // If realpath fails, the link's own text is returned.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    path = real;
    ::free(real);
  }
  return path;
}

}  // namespace tess::os
