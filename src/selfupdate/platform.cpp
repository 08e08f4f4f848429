/*
 * Names the operating system and processor this program was compiled for, using predefined
 * compiler macros at build time, so a given build always answers the same; the executable's file
 * name follows from the system.
 */
#include "selfupdate/platform.h"

namespace tess::selfupdate {

std::string_view buildOS() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

std::string_view buildArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

// Only Windows gets the ".exe" suffix; every other name, "unknown" included, gives "tess".
std::string executableName(std::string_view os) { return os == "windows" ? "tess.exe" : "tess"; }

}  // namespace tess::selfupdate
