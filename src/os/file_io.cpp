/*
 * Reads whole files in 64 KiB chunks until a read returns 0; failures carry the errno as a
 * base::OSError payload and a message naming the path.
 */
#include "os/file_io.h"

namespace tess::os {

base::Result<std::string> readOpenFile(int fd, const std::string& path) {
  std::string data;
  char buf[65536];
  for (;;) {
    auto n = readSome(fd, buf, sizeof buf);
    if (!n) {
      return base::fail(base::Error::withPayload(base::OSError{n.error()},
                                                 fmt::format("read {}: {}", path, base::errnoText(n.error()))));
    }
    if (*n == 0) break;
    data.append(buf, *n);
  }
  return data;
}

base::Result<std::string> readFile(const std::string& path) {
  auto fd = openForReading(path);
  if (!fd) {
    int e = fd.error();
    return base::fail(base::Error::withPayload(base::OSError{e}, fmt::format("open {}: {}", path, base::errnoText(e))));
  }
  // The descriptor closes when fd goes out of scope, after the read.
  return readOpenFile(fd->get(), path);
}

}  // namespace tess::os
