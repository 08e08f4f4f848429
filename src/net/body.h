// Request bodies. A body declares its length up front (the platform rejects chunked
// uploads, and a declared length lets it refuse an oversized body before reading it)
// and is read in pieces on the thread that runs the transfer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace tess::net {

class Body {
public:
  virtual ~Body() = default;
  // The exact number of bytes read() will deliver.
  virtual int64_t size() const = 0;
  // Fills up to n bytes and returns how many; 0 at the end. May block, but must
  // return once ctx ends.
  virtual base::Result<size_t> read(const base::Context& ctx, char* buf, size_t n) = 0;
  // Starts over, for a redirect that repeats the request; false when impossible.
  virtual bool rewind() { return false; }
};

std::shared_ptr<Body> stringBody(std::string data);

// A body written by another thread while the transfer reads it, through a bounded
// buffer. The writer blocks while the buffer is full; closeWrite() ends the body (an
// error makes the transfer fail with it); closeRead() tells the writer to give up.
class BodyPipe : public Body {
public:
  BodyPipe(int64_t size, size_t capacity = 1 << 20);

  int64_t size() const override { return size_; }
  base::Result<size_t> read(const base::Context& ctx, char* buf, size_t n) override;

  // Blocks until all of data is buffered, the reader gave up, or ctx ends.
  base::Result<void> write(const base::Context& ctx, std::string_view data);
  void closeWrite(std::optional<base::Error> err = std::nullopt);
  void closeRead();

private:
  const int64_t size_;
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string buf_;
  size_t off_ = 0;
  int64_t written_ = 0;
  int64_t delivered_ = 0;
  bool writeClosed_ = false;
  bool readClosed_ = false;
  std::optional<base::Error> writeErr_;
};

}  // namespace tess::net
