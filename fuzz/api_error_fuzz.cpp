// An error answer's body, read as the ordinary path and the streaming path do, and a
// Retry-After header. The first two bytes pick the status.
#include <cstdlib>
#include <string_view>

#include "tessclient/client/api_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int status = 100 + (data[0] << 8 | data[1]) % 500;
  std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto e = tess::client::apiErrorFrom(status, body);
  (void)e.error();
  (void)e.asError();
  (void)tess::client::errorFrom(status, body, body);
  // A summary is at most 200 bytes and the ellipsis.
  if (tess::client::summarise(body).size() > 200 + std::string_view("…").size()) std::abort();
  return 0;
}
