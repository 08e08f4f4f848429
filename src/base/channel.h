// A bounded queue between threads, like a buffered Go channel: senders never block
// (an offer to a full queue is dropped), receivers wait for a value, the queue's
// closing, or the end of a context.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace tess::base {

template <class T>
class Channel {
public:
  explicit Channel(size_t room) : room_(room) {}

  // False when the queue is full or closed.
  bool offer(T value) {
    {
      std::lock_guard l(mu_);
      if (closed_ || items_.size() >= room_) return false;
      items_.push_back(std::move(value));
    }
    cv_.notify_all();
    return true;
  }

  // Receivers drain what is queued, then see the end.
  void close() {
    {
      std::lock_guard l(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard l(mu_);
    return closed_;
  }

  std::optional<T> tryReceive() {
    std::lock_guard l(mu_);
    return popLocked();
  }

  // A value; nothing when the queue is closed and empty or ctx ended first.
  std::optional<T> receive(const Context& ctx) {
    auto reg = ctx.onDone([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return !items_.empty() || closed_ || ctx.done(); });
    return popLocked();
  }

private:
  std::optional<T> popLocked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  const size_t room_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace tess::base
