// A streaming multipart/form-data parser. Bytes are fed in pieces of any size and
// parts come out as begin, data..., end events; only one part's headers and a tail
// the length of the boundary are ever buffered, so a body of any size passes through
// in bounded memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::localplatform {

struct PartHeader {
  std::string name;         // Content-Disposition's name
  std::string filename;     // Content-Disposition's filename; may be empty
  std::string contentType;  // may be empty
};

class MultipartParser {
public:
  class Sink {
  public:
    virtual ~Sink() = default;
    virtual base::Result<void> begin(const PartHeader& h) = 0;
    virtual base::Result<void> data(std::string_view bytes) = 0;
    virtual base::Result<void> end() = 0;
  };

  MultipartParser(std::string boundary, Sink& sink);

  // A sink error stops the parser and is returned, here and on every later call.
  base::Result<void> feed(std::string_view bytes);
  // Fails unless the closing delimiter has been seen.
  base::Result<void> finish();

private:
  enum class State { Preamble, AfterDelimiter, Headers, Body, Done };
  base::Result<void> step(bool& progressed);
  base::Result<void> beginPart(std::string_view headerBlock);

  std::string delimiter_;  // CRLF "--" boundary
  Sink& sink_;
  State state_ = State::Preamble;
  std::string buf_;
  size_t pos_ = 0;
  std::optional<base::Error> failed_;
};

// The boundary parameter of a multipart/form-data Content-Type, or none.
std::optional<std::string> multipartBoundary(std::string_view contentType);

}  // namespace tess::localplatform
