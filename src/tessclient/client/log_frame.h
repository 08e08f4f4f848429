// One frame of a service's log stream: a line of newline-delimited JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tess::client {

struct LogFrame {
  std::string line;
  bool ping = false;
  std::string end;
};

// A line of the stream as a frame; none when it is not a JSON object.
std::optional<LogFrame> decodeLogFrame(std::string_view line);

}  // namespace tess::client
