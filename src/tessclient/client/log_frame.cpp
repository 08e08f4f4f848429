#include "tessclient/client/log_frame.h"

#include "tessclient/client/json_field.h"

namespace tess::client {

std::optional<LogFrame> decodeLogFrame(std::string_view line) {
  Json j = Json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  LogFrame f;
  try {
    readField(j, "line", f.line);
    readField(j, "ping", f.ping);
    readField(j, "end", f.end);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return f;
}

}  // namespace tess::client
