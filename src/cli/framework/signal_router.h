// Where operating-system signals go. The entry's signal thread hands every SIGINT,
// SIGTERM and SIGHUP to routeSignal. A follow that wants to decide what a signal means claims
// them with interceptSignals; otherwise a signal cancels the root context.
#pragma once

#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace tess::cli {

// A bounded queue of signal numbers; offers beyond its room are dropped.
class SignalQueue {
public:
  explicit SignalQueue(size_t room = 4);
  bool offer(int sig);
  std::optional<int> tryTake();
  // Waits for a signal or the end of ctx.
  std::optional<int> take(const base::Context& ctx);

private:
  size_t room_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int> items_;
};

void routeSignal(int sig, const base::Context& root);

// Makes a new queue the receiver of signals until the returned release function runs.
std::pair<std::shared_ptr<SignalQueue>, std::function<void()>> interceptSignals();

}  // namespace tess::cli
