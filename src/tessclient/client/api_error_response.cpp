// The parts of api_error.h that read a live answer, apart from the body decoding so
// that the decoding builds without the transport.
#include "tessclient/client/api_error.h"

#include <algorithm>

namespace tess::client {

base::Error errorFrom(net::Response& res) {
  // A read failure leaves what arrived; the status alone still says what happened.
  std::string body;
  char chunk[16 << 10];
  while (body.size() < maxBodyBytes) {
    auto n = res.read(chunk, std::min(sizeof chunk, maxBodyBytes - body.size()));
    if (!n || *n == 0) break;
    body.append(chunk, *n);
  }
  auto h = res.header("Retry-After");
  return errorFrom(res.status(), body, h ? std::optional<std::string_view>(*h) : std::nullopt);
}

}  // namespace tess::client
