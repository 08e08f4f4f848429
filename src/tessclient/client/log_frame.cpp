#include "tessclient/client/log_frame.h"

#include "base/valid_utf8.h"
#include "json/json_field.h"

namespace tess::client {

std::optional<LogFrame> decodeLogFrame(std::string_view line) {
  // A line holding a byte that is not UTF-8 would not decode at all; it is shown
  // with U+FFFD in its place instead.
  json::Json j = json::Json::parse(base::validUTF8(line), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  LogFrame f;
  try {
    json::readField(j, "line", f.line);
    json::readField(j, "ping", f.ping);
    json::readField(j, "end", f.end);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return f;
}

}  // namespace tess::client
