#include "tessclient/client/log_frame.h"

#include "base/valid_utf8.h"
#include "json/json_field.h"

namespace tess::client {

std::optional<LogFrame> decodeLogFrame(std::string_view line) {
  // A line holding a byte that is not UTF-8 would not decode at all; it is shown
  // with U+FFFD in its place instead.
  LogFrame f;
  auto decoded = json::decode(base::validUTF8(line), [&](const json::Json& j) {
    json::requireDocument(j, "a log frame");
    json::readField(j, "line", f.line);
    json::readField(j, "ping", f.ping);
    json::readField(j, "end", f.end);
  });
  if (!decoded) return std::nullopt;
  return f;
}

}  // namespace tess::client
