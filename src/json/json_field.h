// Reading JSON that comes from outside (the platform, a registry, a release server,
// a helper program) into records, one way everywhere: keys a record does not know are
// ignored, an absent or null key leaves the field as it was, an optional field tells
// "absent or null" from a value, and a value of the wrong type fails naming its key.
// Scalars are read strictly: a string only from a string, a boolean only from a
// boolean, an integer only from a whole number that fits, so neither `"12"` nor `true`
// nor `1.5` nor 2^64-1 becomes a size. The readers throw DecodeError; decode() is the
// boundary that turns it (and a syntax error) into an error value, so no exception
// reaches the caller. For .cpp files only: it brings in the full JSON header.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "json/json_value.h"

namespace tess::json {

// nlohmann's messages start with "[json.exception.type_error.302] "; ours do not.
std::string jsonMessage(const std::exception& e);

// Records are JSON objects; null reads as an empty record.
void requireObject(const Json& j, std::string_view what);
// A whole document that must be an object, null not excepted.
void requireDocument(const Json& j, std::string_view what);

template <class T>
struct IsList : std::false_type {};
template <class E, class A>
struct IsList<std::vector<E, A>> : std::true_type {};

// The value itself: strictly for scalars, element by element for lists (a failure
// names the index), and records and maps through their from_json functions, which
// read their own fields with readField.
template <class T>
void readValue(const Json& v, T& out) {
  auto mismatch = [&](std::string_view want) {
    return ValueError(fmt::format("type must be {}, but is {}", want, v.type_name()));
  };
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) throw mismatch("boolean");
    out = v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_number()) throw mismatch("number");
    if (!v.is_number_integer()) throw ValueError(fmt::format("{} is not a whole number", v.dump()));
    bool fits;
    if (v.is_number_unsigned() || v.get<int64_t>() >= 0)
      fits = v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max());
    else
      fits = std::is_signed_v<T> && v.get<int64_t>() >= static_cast<int64_t>(std::numeric_limits<T>::min());
    if (!fits) throw ValueError(fmt::format("{} is out of range", v.dump()));
    out = v.get<T>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) throw mismatch("number");
    out = v.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) throw mismatch("string");
    out = v.get_ref<const std::string&>();
  } else if constexpr (IsList<T>::value) {
    if (!v.is_array()) throw mismatch("array");
    T list;
    list.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      typename T::value_type item{};
      try {
        readValue(v[i], item);
      } catch (const ValueError& e) {
        throw DecodeError(fmt::format("[{}]: {}", i, e.what()));
      } catch (const DecodeError& e) {
        throw DecodeError(fmt::format("[{}].{}", i, e.what()));
      }
      list.push_back(std::move(item));
    }
    out = std::move(list);
  } else {
    v.get_to(out);
  }
}

template <class T>
void readField(const Json& j, std::string_view key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  try {
    readValue(*it, out);
  } catch (const ValueError& e) {
    throw DecodeError(fmt::format("{}: {}", key, e.what()));
  } catch (const DecodeError& e) {
    // "key.inner: ..." for a field of a record, "key[2]...: ..." for an item of a list.
    throw DecodeError(fmt::format("{}{}{}", key, e.what()[0] == '[' ? "" : ".", e.what()));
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

// Parses text and hands the document to read(const Json&), which reads it with the
// functions above: a syntax error or a value of the wrong type comes back as an
// error, never as an exception.
template <class F>
base::Result<void> decode(std::string_view text, F&& read) {
  try {
    read(static_cast<const Json&>(Json::parse(text)));
  } catch (const DecodeError& e) {
    return base::fail(base::Error(e.what()));
  } catch (const nlohmann::json::exception& e) {
    return base::fail(base::Error(jsonMessage(e)));
  }
  return {};
}

// Writing records back out with the platform's keys: an absent optional is null.
template <class T>
Json orNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace tess::json
