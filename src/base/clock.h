// Time as commands see it. Time-dependent logic takes a Clock so that tests can
// replace real waiting with a fake clock that moves only when told to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace tess::base {

using WallTime = std::chrono::system_clock::time_point;

class Clock {
public:
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  virtual WallTime wallNow() = 0;
  // Waits for d; returns false when ctx ended first (at once, not after d).
  virtual bool sleep(const Context& ctx, Duration d) = 0;
};

// The process's real clock.
Clock& systemClock();

// A clock for tests: time stands still until advance() moves it; sleepers wake when
// their time is reached or their context ends.
class FakeClock : public Clock {
public:
  explicit FakeClock(WallTime wallStart = WallTime{});
  TimePoint now() override;
  WallTime wallNow() override;
  bool sleep(const Context& ctx, Duration d) override;
  void advance(Duration d);
  // Number of sleepers currently waiting, so tests can step in lock-step.
  int sleepers();

private:
  std::mutex mu_;
  std::condition_variable cv_;
  TimePoint now_{};
  WallTime wall_;
  int sleepers_ = 0;
};

}  // namespace tess::base
