#include "tessclient/client/exec_frame.h"

#include <climits>

#include "base/text_format.h"
#include "json/json_field.h"

namespace tess::client {

base::Result<ExecFrame> decodeExecFrame(bool binary, std::string_view message) {
  ExecFrame f;
  if (!binary || message.empty()) return f;
  std::string_view payload = message.substr(1);
  switch (static_cast<uint8_t>(message[0])) {
    case kFrameStdout:
      f.kind = ExecFrame::Kind::Stdout;
      f.payload = payload;
      return f;
    case kFrameStderr:
      f.kind = ExecFrame::Kind::Stderr;
      f.payload = payload;
      return f;
    case kFrameExit: {
      json::Json j = json::Json::parse(payload, nullptr, false);
      if (j.is_discarded()) return base::failf("bad exit frame: invalid JSON {}", base::quote(payload));
      if (!j.is_object() || !j.contains("code") || !j["code"].is_number_integer())
        return base::failf("bad exit frame: no integer \"code\" in {}", base::quote(payload));
      // A status that does not fit would be cut to another one, 0 among them.
      const json::Json& code = j["code"];
      bool fits = code.is_number_unsigned() ? code.get<uint64_t>() <= INT_MAX
                                            : code.get<int64_t>() >= INT_MIN && code.get<int64_t>() <= INT_MAX;
      if (!fits) return base::failf("bad exit frame: \"code\" out of range in {}", base::quote(payload));
      f.kind = ExecFrame::Kind::Exit;
      f.code = code.get<int>();
      return f;
    }
    default:
      return f;
  }
}

}  // namespace tess::client
