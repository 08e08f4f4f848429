// Preloaded into tess by the self-update tests: renaming a staged ".tess-update-"
// file fails with EIO, as a failing disk would make it, while every other rename
// (moving the old binary aside and back) works. With RENAME_FAULT=throw it throws a
// C++ exception instead, which no code of tess expects: the entry must report it.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern "C" int rename(const char* from, const char* to) {
  const char* base = std::strrchr(from, '/');
  base = base ? base + 1 : from;
  if (std::strncmp(base, ".tess-update-", 13) == 0) {
    const char* mode = std::getenv("RENAME_FAULT");
    if (mode && std::strcmp(mode, "throw") == 0) throw std::runtime_error("planted by the rename fault");
    errno = EIO;
    return -1;
  }
  using Rename = int (*)(const char*, const char*);
  static Rename next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  return next(from, to);
}
