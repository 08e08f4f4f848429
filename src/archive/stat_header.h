// The tar header of a file-system entry in its reproducible form: kind, name,
// permission bits, size, link target and device numbers, and nothing that
// varies between checkouts (times, owners).
#pragma once

#include <string>

#include "archive/tar_header.h"
#include "base/error.h"
#include "os/file_status.h"

namespace tess::archive {

// `name` is the slash-separated relative path; a directory gets a trailing "/".
// A socket fails with "archive/tar: sockets not supported".
base::Result<TarHeader> headerFromStat(const os::FileStatus& st, std::string name, std::string linkTarget);

}  // namespace tess::archive
