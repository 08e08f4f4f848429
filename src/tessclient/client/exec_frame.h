// The binary messages of an exec session: a kind byte, then the payload.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace tess::client {

// Frame kinds, to the platform.
inline constexpr uint8_t kFrameStdin = 0;
inline constexpr uint8_t kFrameResize = 1;
inline constexpr uint8_t kFrameEndOfInput = 2;
// Frame kinds, from the platform.
inline constexpr uint8_t kFrameStdout = 1;
inline constexpr uint8_t kFrameStderr = 2;
inline constexpr uint8_t kFrameExit = 3;

// One message from the platform, decoded. Stdout and Stderr carry their payload (a
// view into the message); Exit carries the remote status; anything else is Ignored.
struct ExecFrame {
  enum class Kind { Ignored, Stdout, Stderr, Exit };
  Kind kind = Kind::Ignored;
  std::string_view payload;
  int code = 0;
};

// Decodes one incoming message. Non-binary and empty messages and unknown kinds are
// Ignored; an exit frame without an integer "code" is an error.
base::Result<ExecFrame> decodeExecFrame(bool binary, std::string_view message);

}  // namespace tess::client
