/*
 * Decodes one incoming exec message by its first byte. The output kinds keep the rest as a view,
 * and the exit kind parses a JSON object for an integer code. Every other message is returned as
 * an Ignored frame instead of failing, so unknown kinds do not end a session.
 */
#include "tessclient/client/exec_frame.h"

#include <optional>

#include "base/text_format.h"
#include "json/json_field.h"

namespace tess::client {

base::Result<ExecFrame> decodeExecFrame(bool binary, std::string_view message) {
  ExecFrame f;
  // Text messages and empty messages give the default Ignored frame.
  if (!binary || message.empty()) return f;
  std::string_view payload = message.substr(1);
  switch (static_cast<uint8_t>(message[0])) {
    case kFrameStdout:
      f.kind = ExecFrame::Kind::Stdout;
      // The payload is a view into message, so it is valid only while the caller's buffer is.
      f.payload = payload;
      return f;
    case kFrameStderr:
      f.kind = ExecFrame::Kind::Stderr;
      f.payload = payload;
      return f;
    case kFrameExit: {
      // A status that does not fit an int would be cut to another one, 0 among them.
      std::optional<int> code;
      auto decoded = json::decode(payload, [&](const json::Json& j) {
        json::requireObject(j, "an exit frame");
        json::readField(j, "code", code);
      });
      // A body that is not a JSON object, or a code that does not fit an int such as "three" or
      // 4294967296, fails here with the payload quoted.
      if (!decoded) return base::failf("bad exit frame: {} in {}", decoded.error().text(), base::quote(payload));
      // A well-formed object without "code" is also an error, so an exit frame never silently
      // reports 0.
      if (!code) return base::failf("bad exit frame: no \"code\" in {}", base::quote(payload));
      f.kind = ExecFrame::Kind::Exit;
      f.code = *code;
      return f;
    }
    default:
      return f;
  }
}

}  // namespace tess::client
