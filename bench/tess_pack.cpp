// tess-pack [--level N] [--block-kib N] [--window N] [--threads N] DIR ARCHIVE:
// packs DIR exactly as a deploy packs a build context, writes the compressed
// archive to ARCHIVE and prints the digest of the tar stream on standard output.
// The options replace the compressor's chosen settings, for measuring others.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/context.h"
#include "bundle/pack_context.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: tess-pack [--level N] [--block-kib N] [--window N] [--threads N] DIR ARCHIVE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tess::archive::ParallelGzipWriter::Options gz;
  int i = 1;
  for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    long v = std::strtol(argv[i + 1], nullptr, 10);
    if (v <= 0) return usage();
    std::string opt = argv[i];
    if (opt == "--level") gz.level = static_cast<int>(v);
    else if (opt == "--block-kib") gz.blockSize = static_cast<size_t>(v) << 10;
    else if (opt == "--window") gz.window = static_cast<size_t>(v);
    else if (opt == "--threads") gz.threads = static_cast<int>(v);
    else return usage();
  }
  if (argc - i != 2) return usage();
  tess::bundle::PackHooks hooks;
  hooks.gzip = gz;
  auto packed = tess::bundle::packContext(tess::base::Context::background(), argv[i], hooks);
  if (!packed) {
    std::fprintf(stderr, "tess-pack: %s\n", packed.error().text().c_str());
    return 1;
  }
  int fd = ::open(argv[i + 1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "tess-pack: open %s: %s\n", argv[i + 1], std::strerror(errno));
    return 1;
  }
  auto w = packed->tarGz.copyTo(fd);
  if (::close(fd) != 0 && w) w = tess::base::failf("close {}: {}", argv[i + 1], std::strerror(errno));
  if (!w) {
    std::fprintf(stderr, "tess-pack: %s\n", w.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", packed->sha256.c_str());
  return 0;
}
