// Context: a shared, thread-safe cancellation scope, like Go's context.Context.
// A context ends once, with an error (cancelled or deadline exceeded) and a cause
// (the first cause given wins). Children end with their parent. Blocking work
// observes a context through waitFor() or onDone() callbacks (os/wait.h waits on a
// descriptor and a context together).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace tess::base {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// The error of a context ended by cancel(), and of one whose deadline passed.
extern const Error errCanceled;          // "context canceled"
extern const Error errDeadlineExceeded;  // "context deadline exceeded"

class Context {
public:
  // Detaches a callback registered with onDone() when destroyed.
  class Registration {
  public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();
    void release();

  private:
    friend class Context;
    struct Impl;
    std::shared_ptr<Impl> impl_;
  };

  // A context that never ends unless cancelled itself.
  static Context background();

  Context withCancel() const;
  Context withTimeout(Duration d) const;
  Context withDeadline(TimePoint t) const;
  // A fresh context that does not end with this one (it keeps nothing else either).
  Context withoutCancel() const;

  // End this context and its children. The first call wins; later ones are ignored.
  void cancel() const;
  void cancel(Error cause) const;

  bool done() const;
  // errCanceled or errDeadlineExceeded once ended.
  std::optional<Error> err() const;
  // The cause given to cancel() (or err() when none was given), once ended.
  std::optional<Error> cause() const;
  std::optional<TimePoint> deadline() const;

  // Blocks until the context ends or `d` passes; true when the context ended.
  bool waitFor(Duration d) const;
  void wait() const;

  // Runs fn once when the context ends (at once, on this thread, if it already has).
  // fn runs on the cancelling thread; it must not block.
  [[nodiscard]] Registration onDone(std::function<void()> fn) const;

  struct State;

private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tess::base
