#include "tessclient/client/progress_frame.h"

#include "base/valid_utf8.h"
#include "tessclient/client/json_field.h"

namespace tess::client {

std::optional<ProgressFrame> decodeProgressFrame(std::string_view line) {
  // A line holding a byte that is not UTF-8 would not decode at all; it is shown
  // with U+FFFD in its place instead.
  Json j = Json::parse(base::validUTF8(line), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  ProgressFrame f;
  try {
    readField(j, "status", f.status);
    readField(j, "service", f.service);
    readField(j, "line", f.line);
    readField(j, "ping", f.ping);
    readField(j, "end", f.end);
    readField(j, "failure", f.failure);
    readField(j, "endpoints", f.endpoints);
    readField(j, "databases", f.databases);
    if (auto it = j.find("superseded"); it != j.end() && !it->is_null()) {
      requireObject(*it, "superseded");
      client::Superseded s;
      readField(*it, "by", s.by);
      f.superseded = s;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return f;
}

}  // namespace tess::client
