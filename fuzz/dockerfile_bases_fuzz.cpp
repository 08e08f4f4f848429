// The base images named by a Dockerfile's FROM instructions.
#include "bundle/dockerfile_bases.h"
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tess::fuzz::MemoryFile file;
  (void)tess::bundle::dockerfileBases(file.hold(data, size));
  return 0;
}
