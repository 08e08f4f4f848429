// Bursts of changes: a burst is flushed once the changes pause for the quiet
// period, and never later than the longest wait after its first change. The last
// event of a path decides whether it counts as deleted.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "watch/change.h"

namespace tess::watch {

// The bounded queue between a watcher's event loop and its debounce. A full queue
// makes the sender wait; an arriving change wakes a debounce waiting on its timer.
class ChangeQueue {
public:
  explicit ChangeQueue(size_t capacity) : capacity_(capacity) {}
  // False when the queue was closed or ctx ended first.
  bool push(const base::Context& ctx, Change c);
  void close();
  // Everything queued now, and whether the queue is closed.
  std::vector<Change> drain(bool& closed);
  // A child of ctx that ends as soon as a change arrives or the queue closes
  // (at once when one is already waiting), for sleeping on a timer.
  base::Context wakeOnArrival(const base::Context& ctx);

private:
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable room_;
  std::deque<Change> items_;
  bool closed_ = false;
  std::optional<base::Context> waker_;
};

// What a flush could not send: its changes join the next burst, which waits at
// least `wait` (the platform's Retry-After, or a back-off).
struct Unsent {
  std::vector<Change> changes;
  base::Duration wait{0};
};

// The timing of bursts, apart from any waiting, so it can be driven by any clock.
class Debouncer {
public:
  Debouncer(base::Duration quiet, base::Duration longest) : quiet_(quiet), longest_(longest) {}
  void add(Change c, base::TimePoint now);
  // Changes a flush could not send, taken back: the next burst holds them and is
  // not due before notBefore. Changes added later still override them by path.
  void keep(std::vector<Change> cs, base::TimePoint now, base::TimePoint notBefore);
  bool pending() const { return !pending_.empty(); }
  // When the pending burst is due; meaningful only while something is pending.
  base::TimePoint fireAt() const { return fireAt_; }
  std::vector<Change> take();

private:
  base::Duration quiet_, longest_;
  std::map<std::string, Change> pending_;
  base::TimePoint deadline_{}, fireAt_{}, notBefore_{};
};

// Runs until ctx ends or the queue is closed (pending changes flushed once
// more). flush runs on the calling thread; what it leaves unsent is tried again
// with the next burst. Returns the changes never sent: those pending when ctx
// ended.
std::vector<Change> debounce(const base::Context& ctx, ChangeQueue& queue, base::Duration quiet,
                             base::Duration longest, const std::function<Unsent(std::vector<Change>)>& flush,
                             base::Clock& clock = base::systemClock());

}  // namespace tess::watch
