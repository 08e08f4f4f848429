// One message of an exec session, from the platform. The first byte says whether the
// message came as binary; the rest is the message.
#include <cstdlib>
#include <string_view>

#include "tessclient/client/exec_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool binary = data[0] & 1;
  std::string_view message(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto f = tess::client::decodeExecFrame(binary, message);
  using Kind = tess::client::ExecFrame::Kind;
  // Output payloads are the message after its kind byte, never more.
  if (f && (f->kind == Kind::Stdout || f->kind == Kind::Stderr) && f->payload != message.substr(1)) std::abort();
  return 0;
}
