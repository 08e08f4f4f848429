/*
 * Strips nlohmann's bracketed tag from exception messages, and rejects values that are not JSON
 * objects, with null allowed only where a record is read.
 */
#include "json/json_field.h"

namespace tess::json {

std::string jsonMessage(const std::exception& e) {
  std::string_view s = e.what();
  if (s.starts_with("[json.exception.")) {
    auto close = s.find("] ");
    // Without a closing "] " the message is kept whole.
    if (close != std::string_view::npos) s.remove_prefix(close + 2);
  }
  return std::string(s);
}

void requireObject(const Json& j, std::string_view what) {
  if (!j.is_null()) requireDocument(j, what);
}

void requireDocument(const Json& j, std::string_view what) {
  if (!j.is_object()) throw ValueError(fmt::format("cannot decode {} into {}", j.type_name(), what));
}

}  // namespace tess::json
