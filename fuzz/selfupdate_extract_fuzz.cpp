// Taking the executable out of a downloaded release archive. The first byte picks
// the format (odd: zip, even: tar.gz).
#include <cstdlib>
#include <string_view>

#include "selfupdate/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view fileName = data[0] & 1 ? "tess_linux_amd64.zip" : "tess_linux_amd64.tar.gz";
  std::string_view archive(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto exe = tess::selfupdate::extractExecutable(archive, fileName, "tess");
  if (exe && exe->size() > tess::selfupdate::kMaxExecutableBytes) std::abort();
  return 0;
}
