// tess-stage STREAM ARCHIVE: compresses STREAM (a `docker save` output or any
// tar stream) into ARCHIVE exactly as forwarding stages an image, and prints the
// SHA-256 of the uncompressed stream. bench/stage measures it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/gzip_file_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tess-stage STREAM ARCHIVE\n");
    return 2;
  }
  int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) {
    std::fprintf(stderr, "tess-stage: open %s: %s\n", in < 0 ? argv[1] : argv[2], std::strerror(errno));
    return 1;
  }
  tess::archive::GzipFileWriter gz(out);
  std::string buf(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "tess-stage: read %s: %s\n", argv[1], std::strerror(errno));
      return 1;
    }
    if (n == 0) break;
    if (auto w = gz.write(std::string_view(buf.data(), static_cast<size_t>(n))); !w) {
      std::fprintf(stderr, "tess-stage: %s\n", w.error().text().c_str());
      return 1;
    }
  }
  auto sum = gz.finish();
  if (!sum || ::close(out) != 0) {
    std::fprintf(stderr, "tess-stage: %s\n", sum ? std::strerror(errno) : sum.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", sum->c_str());
  return 0;
}
