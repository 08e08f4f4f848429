// One line of a revision's progress stream.
#include <string_view>

#include "tessclient/client/progress_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tess::client::decodeProgressFrame(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
