#include "cli/framework/signal_router.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "cli/framework/exit_code.h"

namespace tess::cli {

SignalQueue::SignalQueue(size_t room) : room_(room), efd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {}

SignalQueue::~SignalQueue() {
  if (efd_ >= 0) ::close(efd_);
}

bool SignalQueue::offer(int sig) {
  std::lock_guard lock(mu_);
  if (items_.size() >= room_) return false;
  items_.push_back(sig);
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(efd_, &one, sizeof one);
  return true;
}

std::optional<int> SignalQueue::tryTake() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  int sig = items_.front();
  items_.pop_front();
  uint64_t v;
  [[maybe_unused]] auto n = ::read(efd_, &v, sizeof v);
  return sig;
}

std::optional<int> SignalQueue::take(const base::Context& ctx) {
  for (;;) {
    if (auto s = tryTake()) return s;
    pollfd fds[2] = {{efd_, POLLIN, 0}, {ctx.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return tryTake();
  }
}

namespace {
std::mutex routerMu;
std::shared_ptr<SignalQueue> active;
}  // namespace

void routeSignal(int sig, const base::Context& root) {
  std::shared_ptr<SignalQueue> q;
  {
    std::lock_guard lock(routerMu);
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
            if (active == q) active.reset();
          }};
}

}  // namespace tess::cli
