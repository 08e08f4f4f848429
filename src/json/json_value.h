// The JSON value answers are read from and records are written to, declared without
// nlohmann's full header: that header is what makes a unit slow to compile, so
// headers name the type and only the .cpp files that read or build values include
// json_field.h (or <nlohmann/json.hpp>).
#pragma once

#include <stdexcept>

#include <nlohmann/json_fwd.hpp>

namespace tess::json {

using Json = nlohmann::json;

// A document that does not fit the record it is read into; the message starts with
// the path of the field that did not fit ("deployments.failure.reference: ...").
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A value of the wrong kind, before the path to it is known ("type must be string,
// but is number"); readField puts the key in front and passes it on as a DecodeError.
struct ValueError : DecodeError {
  using DecodeError::DecodeError;
};

}  // namespace tess::json
