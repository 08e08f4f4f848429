// The JSON value records are decoded from and written to, declared without
// nlohmann's full header: that header is what makes a unit slow to compile, so
// headers name the type and only the .cpp files that read or build values include
// json_field.h (or <nlohmann/json.hpp>).
#pragma once

#include <stdexcept>

#include <nlohmann/json_fwd.hpp>

namespace tess::client {

using Json = nlohmann::json;

// A body that does not fit its record.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tess::client
