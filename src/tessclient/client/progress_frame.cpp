#include "tessclient/client/progress_frame.h"

#include "base/valid_utf8.h"
#include "json/json_field.h"

namespace tess::client {

std::optional<ProgressFrame> decodeProgressFrame(std::string_view line) {
  // A line holding a byte that is not UTF-8 would not decode at all; it is shown
  // with U+FFFD in its place instead.
  ProgressFrame f;
  auto decoded = json::decode(base::validUTF8(line), [&](const json::Json& j) {
    json::requireDocument(j, "a progress frame");
    json::readField(j, "status", f.status);
    json::readField(j, "service", f.service);
    json::readField(j, "line", f.line);
    json::readField(j, "ping", f.ping);
    json::readField(j, "end", f.end);
    json::readField(j, "failure", f.failure);
    json::readField(j, "endpoints", f.endpoints);
    json::readField(j, "databases", f.databases);
    if (auto it = j.find("superseded"); it != j.end() && !it->is_null()) {
      json::requireObject(*it, "superseded");
      client::Superseded s;
      json::readField(*it, "by", s.by);
      f.superseded = s;
    }
  });
  if (!decoded) return std::nullopt;
  return f;
}

}  // namespace tess::client
