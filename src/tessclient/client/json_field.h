// Decoding answer bodies into records the way the platform's clients expect: keys
// a record does not know are ignored, an absent or null key leaves the field as it
// was, an optional field tells "absent or null" from a value, and a value of the
// wrong type fails naming its key. For .cpp files only: it brings in the full JSON
// header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tessclient/client/json_value.h"

namespace tess::client {

// nlohmann's messages start with "[json.exception.type_error.302] "; ours do not.
std::string jsonMessage(const std::exception& e);

// Records are JSON objects; null decodes to an empty record.
void requireObject(const Json& j, std::string_view what);

template <class T>
void readField(const Json& j, std::string_view key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  try {
    it->get_to(out);
  } catch (const DecodeError& e) {
    throw DecodeError(fmt::format("{}.{}", key, e.what()));
  } catch (const nlohmann::json::exception& e) {
    throw DecodeError(fmt::format("{}: {}", key, jsonMessage(e)));
  }
}

template <class T>
void readField(const Json& j, std::string_view key, std::optional<T>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.reset();
    return;
  }
  T v{};
  readField(j, key, v);
  out = std::move(v);
}

// Writing records back out with the platform's keys: an absent optional is null.
template <class T>
Json orNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace tess::client
