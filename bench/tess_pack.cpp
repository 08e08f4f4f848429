// tess-pack DIR ARCHIVE: packs DIR exactly as a deploy packs a build context,
// writes the compressed archive to ARCHIVE and prints the digest of the tar
// stream on standard output.
#include <cstdio>
#include <string>

#include "base/atomic_file.h"
#include "base/context.h"
#include "bundle/pack_context.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tess-pack DIR ARCHIVE\n");
    return 2;
  }
  auto packed = tess::bundle::packContext(tess::base::Context::background(), argv[1]);
  if (!packed) {
    std::fprintf(stderr, "tess-pack: %s\n", packed.error().text().c_str());
    return 1;
  }
  auto w = tess::base::writeFileAtomic(argv[2], packed->tarGz, 0644, ".tess-pack-");
  if (!w) {
    std::fprintf(stderr, "tess-pack: %s\n", w.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", packed->sha256.c_str());
  return 0;
}
