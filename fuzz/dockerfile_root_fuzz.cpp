// Where a Dockerfile copies its build context inside the image (live sync).
#include "fuzz/memory_file.h"
#include "watch/dockerfile_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tess::fuzz::MemoryFile file;
  auto root = tess::watch::rootFromDockerfile(file.hold(data, size));
  // A root is an absolute, clean directory other than "/".
  if (root && (root->empty() || root->front() != '/' || *root == "/")) std::abort();
  return 0;
}
