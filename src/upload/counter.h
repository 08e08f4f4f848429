// Destinations for the upload body. The body is produced twice, once into a counter
// that discards it (to learn its length) and once into the request's pipe, so
// everything that writes it writes through this small interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace tess::upload {

class Writer {
public:
  virtual ~Writer() = default;
  virtual base::Result<void> write(std::string_view data) = 0;
  // Takes n bytes by their count alone, when this writer would only count them, so
  // a part on disk need not be read just to be measured. False: write them.
  virtual bool skip(uint64_t) { return false; }
};

// Drops every byte.
Writer& discard();

// Passes bytes on to w and counts them. With a report callback, bytes go on in chunks
// of at most 64 KiB and the callback hears (count so far, total) after each one, so
// progress follows what the transport takes rather than what the producer has made.
struct Counter : Writer {
  static constexpr size_t kChunk = 64 * 1024;

  Writer* w = nullptr;
  int64_t n = 0;
  int64_t total = 0;
  std::function<void(int64_t, int64_t)> report;

  Counter(Writer& to, int64_t total = 0, std::function<void(int64_t, int64_t)> report = nullptr)
      : w(&to), total(total), report(std::move(report)) {}

  base::Result<void> write(std::string_view data) override;
  bool skip(uint64_t k) override;
};

}  // namespace tess::upload
