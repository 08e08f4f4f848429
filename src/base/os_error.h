// The C library's error numbers, which every system's runtime sets, carried in
// errors so that callers can tell, say, a missing file from an unreadable one.
#pragma once

#include <string>

namespace tess::base {

// The errno behind a failed system call, carried as the payload of its error.
struct OSError {
  int code;
};

// Text of errno as the C library words it ("no such file or directory" in lower case,
// as Go words system errors).
std::string errnoText(int err);

}  // namespace tess::base
