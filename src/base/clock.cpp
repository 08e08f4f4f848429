/*
 * The real clock reads the steady and system clocks and sleeps by waiting on the context. The fake
 * clock keeps both times under one mutex, and advance() moves them together and wakes every
 * sleeper to re-check its target.
 */
#include "base/clock.h"

namespace tess::base {

namespace {
class SystemClock final : public Clock {
public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() override { return std::chrono::system_clock::now(); }
  bool sleep(const Context& ctx, Duration d) override {
    // A non-positive wait returns at once and reports whether ctx is still live.
    if (d <= Duration::zero()) return !ctx.done();
    return !ctx.waitFor(d);
  }
};
}  // namespace

Clock& systemClock() {
  static SystemClock c;
  return c;
}

FakeClock::FakeClock(WallTime wallStart) : wall_(wallStart) {}

TimePoint FakeClock::now() {
  std::lock_guard lock(mu_);
  return now_;
}

WallTime FakeClock::wallNow() {
  std::lock_guard lock(mu_);
  return wall_;
}

bool FakeClock::sleep(const Context& ctx, Duration d) {
  auto reg = ctx.onDone([this] {
    std::lock_guard l(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  TimePoint until = now_ + d;
  ++sleepers_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return now_ >= until || ctx.done(); });
  --sleepers_;
  // A sleeper whose target is reached just as ctx ends still reports false.
  return now_ >= until && !ctx.done();
}

void FakeClock::advance(Duration d) {
  {
    std::lock_guard lock(mu_);
    now_ += d;
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  }
  cv_.notify_all();
}

int FakeClock::sleepers() {
  std::lock_guard lock(mu_);
  return sleepers_;
}

}  // namespace tess::base
