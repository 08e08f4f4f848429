/*
 * Carries changes from a watcher thread to the debounce loop and groups them into bursts.
 * ChangeQueue guards its deque with one mutex: push blocks while the queue is full, and push or
 * close cancels the stored waker so a loop sleeping on its timer wakes at once. Debouncer keeps
 * one pending Change per path, merged by absorb, and works out when the burst is due. debounce
 * drains the queue, sleeps until the burst is due or something arrives, flushes, and takes back
 * what flush left unsent along with its wait.
 */
#include "watch/debounce.h"

#include <algorithm>

namespace tess::watch {

bool ChangeQueue::push(const base::Context& ctx, Change c) {
  // Nothing else notifies room_ when ctx is cancelled, so this wakes a push that is blocked on a
  // full queue.
  auto reg = ctx.onDone([this] {
    std::lock_guard l(mu_);
    room_.notify_all();
  });
  std::optional<base::Context> wake;
  {
    std::unique_lock l(mu_);
    room_.wait(l, [&] { return items_.size() < capacity_ || closed_ || ctx.done(); });
    if (closed_ || ctx.done()) return false;
    items_.push_back(std::move(c));
    // The waker is taken under the lock, so only one push cancels it, and it is cancelled only
    // after the lock is released.
    wake = std::exchange(waker_, std::nullopt);
  }
  if (wake) wake->cancel();
  return true;
}

void ChangeQueue::close() {
  std::optional<base::Context> wake;
  {
    std::lock_guard l(mu_);
    closed_ = true;
    wake = std::exchange(waker_, std::nullopt);
  }
  room_.notify_all();
  if (wake) wake->cancel();
}

std::vector<Change> ChangeQueue::drain(bool& closed) {
  std::vector<Change> out;
  {
    std::lock_guard l(mu_);
    out.assign(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.clear();
    closed = closed_;
  }
  room_.notify_all();
  return out;
}

base::Context ChangeQueue::wakeOnArrival(const base::Context& ctx) {
  base::Context w = ctx.withCancel();
  std::lock_guard l(mu_);
  if (!items_.empty() || closed_)
    w.cancel();
  else
    waker_ = w;
  return w;
}

Change absorb(const Change& earlier, Change later) {
  if (!later.deleted)
    later.replaced = earlier.replaced || (earlier.deleted && (earlier.dir || later.dir));
  return later;
}

void Debouncer::add(Change c, base::TimePoint now) {
  // The longest-wait deadline is set only by the first change of a burst.
  if (pending_.empty()) deadline_ = now + longest_;
  auto it = pending_.find(c.path);
  if (it == pending_.end())
    pending_.emplace(c.path, std::move(c));
  else
    it->second = absorb(it->second, std::move(c));
  // With quiet 200ms and longest 2s, first change at t0 and another at t0+1.9s: left is 100ms, so
  // the burst fires at t0+2s. notBefore_ can still push it later after a refused flush.
  base::Duration left = std::max(base::Duration::zero(), deadline_ - now);
  fireAt_ = std::max(now + std::min(quiet_, left), notBefore_);
}

void Debouncer::keep(std::vector<Change> cs, base::TimePoint now, base::TimePoint notBefore) {
  notBefore_ = std::max(notBefore_, notBefore);
  for (auto& c : cs) add(std::move(c), now);
}

std::vector<Change> Debouncer::take() {
  std::vector<Change> out;
  out.reserve(pending_.size());
  for (auto& [_, c] : pending_) out.push_back(std::move(c));
  pending_.clear();
  // The retry floor belongs to the burst just taken; keep sets a new one when flush returns
  // changes.
  notBefore_ = {};
  return out;
}

std::vector<Change> debounce(const base::Context& ctx, ChangeQueue& queue, base::Duration quiet,
                             base::Duration longest, const std::function<Unsent(std::vector<Change>)>& flush,
                             base::Clock& clock) {
  Debouncer d(quiet, longest);
  auto flushKeeping = [&] {
    Unsent u = flush(d.take());
    if (!u.changes.empty()) d.keep(std::move(u.changes), clock.now(), clock.now() + u.wait);
  };
  for (;;) {
    bool closed = false;
    for (auto& c : queue.drain(closed)) d.add(std::move(c), clock.now());
    if (ctx.done()) return d.take();
    if (closed) {
      if (d.pending()) flushKeeping();
      return d.take();
    }
    // Armed after the drain, so a change pushed between the drain and this call cancels w at once
    // instead of being missed.
    base::Context wake = queue.wakeOnArrival(ctx);
    if (!d.pending()) {
      wake.wait();  // idle: no timer at all until something arrives
      continue;
    }
    bool due = clock.sleep(wake, d.fireAt() - clock.now());
    wake.cancel();  // releases it from ctx whichever way the sleep ended
    if (due) flushKeeping();
  }
}

}  // namespace tess::watch
