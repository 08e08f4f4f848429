#include "tessclient/client/progress_frame.h"

namespace tess::client {

std::optional<ProgressFrame> decodeProgressFrame(std::string_view line) {
  Json j = Json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  ProgressFrame f;
  try {
    readField(j, "status", f.Status);
    readField(j, "service", f.Service);
    readField(j, "line", f.Line);
    readField(j, "ping", f.Ping);
    readField(j, "end", f.End);
    readField(j, "failure", f.Failure);
    readField(j, "endpoints", f.Endpoints);
    readField(j, "databases", f.Databases);
    if (auto it = j.find("superseded"); it != j.end() && !it->is_null()) {
      requireObject(*it, "superseded");
      client::Superseded s;
      readField(*it, "by", s.By);
      f.Superseded = s;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return f;
}

}  // namespace tess::client
