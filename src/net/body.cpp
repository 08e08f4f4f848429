/*
 * Provides two request bodies: one read from an owned string that can be rewound, and a bounded
 * pipe that a writer thread fills while the transfer thread drains it. Both sides of the pipe wait
 * on one condition variable under one mutex. They are woken by every move of bytes, by either side
 * closing, and by the context ending through onDone. The reader reports the end only once the
 * delivered count equals the declared size.
 */
#include "net/body.h"

#include <algorithm>
#include <cstring>

namespace tess::net {

namespace {

class StringBody : public Body {
public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  int64_t size() const override { return static_cast<int64_t>(data_.size()); }
  base::Result<size_t> read(const base::Context&, char* buf, size_t n) override {
    // off_ never passes data_.size(), so the subtraction cannot wrap; at the end k is 0, which
    // means the end of the body.
    size_t k = std::min(n, data_.size() - off_);
    std::memcpy(buf, data_.data() + off_, k);
    off_ += k;
    return k;
  }
  bool rewind() override {
    off_ = 0;
    return true;
  }

private:
  std::string data_;
  size_t off_ = 0;
};

}  // namespace

std::shared_ptr<Body> stringBody(std::string data) { return std::make_shared<StringBody>(std::move(data)); }

BodyPipe::BodyPipe(int64_t size, size_t capacity) : size_(size), capacity_(std::max<size_t>(capacity, 1)) {}

base::Result<size_t> BodyPipe::read(const base::Context& ctx, char* buf, size_t n) {
  // The callback takes the lock before notifying, so the wake-up cannot slip between the wait's
  // predicate check and its sleep.
  auto wake = ctx.onDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  // Buffered bytes are handed out first, even after closeWrite or after ctx has ended.
  cv_.wait(lock, [&] { return off_ < buf_.size() || writeClosed_ || ctx.done(); });
  if (off_ < buf_.size()) {
    size_t k = std::min(n, buf_.size() - off_);
    std::memcpy(buf, buf_.data() + off_, k);
    off_ += k;
    delivered_ += static_cast<int64_t>(k);
    // Clearing the buffer once it is drained keeps appends from growing it past the unread data.
    if (off_ == buf_.size()) {
      buf_.clear();
      off_ = 0;
    }
    // Wakes a writer that is waiting for room.
    cv_.notify_all();
    return k;
  }
  if (ctx.done()) return base::fail(*ctx.err());
  if (writeErr_) return base::fail(*writeErr_);
  // A body shorter than declared would leave the server waiting for the rest.
  if (delivered_ != size_)
    return base::failf("request body ended after {} of {} bytes", delivered_, size_);
  // Reached only when nothing is buffered, the write side has closed without error, and every
  // declared byte was delivered.
  return size_t{0};
}

base::Result<void> BodyPipe::write(const base::Context& ctx, std::string_view data) {
  auto wake = ctx.onDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  while (!data.empty()) {
    // Room is capacity_ minus the unread part; for example, with capacity 16 and 10 bytes unread,
    // up to 6 bytes go in this pass.
    cv_.wait(lock, [&] { return buf_.size() - off_ < capacity_ || readClosed_ || ctx.done(); });
    if (readClosed_) return base::failf("request body no longer read");
    if (ctx.done()) return base::fail(*ctx.err());
    if (writeClosed_) return base::failf("request body already closed");
    // The whole remaining data is checked, so an oversized write fails before any of its bytes are
    // buffered.
    if (written_ + static_cast<int64_t>(data.size()) > size_)
      return base::failf("request body longer than its declared {} bytes", size_);
    size_t room = capacity_ - (buf_.size() - off_);
    size_t k = std::min(room, data.size());
    buf_.append(data.substr(0, k));
    written_ += static_cast<int64_t>(k);
    data.remove_prefix(k);
    cv_.notify_all();
  }
  return {};
}

void BodyPipe::closeWrite(std::optional<base::Error> err) {
  std::lock_guard lock(mu_);
  // A second closeWrite is ignored and cannot replace the first error.
  if (writeClosed_) return;
  writeClosed_ = true;
  writeErr_ = std::move(err);
  cv_.notify_all();
}

void BodyPipe::closeRead() {
  std::lock_guard lock(mu_);
  readClosed_ = true;
  cv_.notify_all();
}

}  // namespace tess::net
