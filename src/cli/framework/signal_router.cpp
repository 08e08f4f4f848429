/*
 * Sends each operating-system signal to exactly one place: the queue most recently claimed through
 * interceptSignals, or otherwise the cancellation of the root context. The claimed queue sits in a
 * process-wide pointer guarded by routerMu. Waiters on a queue block on its condition variable
 * until a signal arrives or their context ends.
 */
#include "cli/framework/signal_router.h"

#include "cli/framework/exit_code.h"

namespace tess::cli {

SignalQueue::SignalQueue(size_t room) : room_(room) {}

bool SignalQueue::offer(int sig) {
  {
    std::lock_guard lock(mu_);
    // A full queue refuses the signal, and routeSignal ignores the refusal, so a fifth pending
    // signal is lost rather than cancelling the root.
    if (items_.size() >= room_) return false;
    items_.push_back(sig);
  }
  cv_.notify_all();
  return true;
}

std::optional<int> SignalQueue::tryTake() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  int sig = items_.front();
  items_.pop_front();
  return sig;
}

std::optional<int> SignalQueue::take(const base::Context& ctx) {
  // The notification takes the lock, so it cannot fall between the check and the wait.
  auto reg = ctx.onDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  // The predicate is checked again after every wakeup; when a signal and the context's end both
  // occur, the queued signal still wins below.
  cv_.wait(lock, [&] { return !items_.empty() || ctx.done(); });
  if (items_.empty()) return std::nullopt;
  int sig = items_.front();
  items_.pop_front();
  return sig;
}

namespace {
std::mutex routerMu;
std::shared_ptr<SignalQueue> active;
}  // namespace

void routeSignal(int sig, const base::Context& root) {
  std::shared_ptr<SignalQueue> q;
  {
    std::lock_guard lock(routerMu);
    // The pointer is copied under the lock so that a concurrent release cannot free the queue
    // while offer runs.
    q = active;
  }
  if (q) {
    q->offer(sig);
    return;
  }
  root.cancel(signalCause(sig));
}

std::pair<std::shared_ptr<SignalQueue>, std::function<void()>> interceptSignals() {
  auto q = std::make_shared<SignalQueue>(4);
  {
    std::lock_guard lock(routerMu);
    active = q;
  }
  return {q, [q] {
            std::lock_guard lock(routerMu);
            // Clears only its own claim, so releasing an older queue leaves a newer claimer in
            // place.
            if (active == q) active.reset();
          }};
}

}  // namespace tess::cli
