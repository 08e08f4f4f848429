#include "selfupdate/executable.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"

namespace tess::selfupdate {

base::Result<LocatedExecutable> currentExecutable() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0)
    return base::fail(base::wrap(base::Error("readlink /proc/self/exe: " + base::errnoText(errno)),
                                 "finding the running tess binary"));
  LocatedExecutable exe{std::string(buf, size_t(n))};
  if (char* real = realpath(exe.path.c_str(), nullptr)) {
    exe.path = real;
    free(real);
  }
  struct stat st;
  if (stat(exe.path.c_str(), &st) != 0)
    return base::fail(base::wrapf(base::Error(base::errnoText(errno)), "reading {}", exe.path));
  exe.mode = st.st_mode & 0777;
  return exe;
}

}  // namespace tess::selfupdate
