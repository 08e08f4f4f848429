// One line of a service's log stream.
#include <string_view>

#include "tessclient/client/log_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tess::client::decodeLogFrame(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
