/*
 * Implements Context as a State shared by handles and guarded by one mutex. Ending a State records
 * its error and cause once, wakes waiters, ends its live children, then runs onDone callbacks one
 * at a time with the lock dropped. Parents hold children weakly, and deadlines are ended by one
 * detached timer thread that also holds weak references. A Registration names a callback by id;
 * releasing it either removes the callback or waits until end() has finished running it.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tess::base {

const Error errCanceled("context canceled");
const Error errDeadlineExceeded("context deadline exceeded");

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Error> err;
  std::optional<Error> cause;
  std::optional<TimePoint> deadline;
  std::vector<std::weak_ptr<State>> children;
  uint64_t nextCallback = 0;
  std::map<uint64_t, std::function<void()>> callbacks;

  // The callback being run by end(), and on which thread: a Registration released
  // meanwhile waits for it, so the callback never outlives what it touches.
  uint64_t running = 0;
  std::thread::id runner;

  // The done flag makes ending happen once. The children are swapped out under the lock so that
  // each can be ended, with the same error and cause, without holding it.
  void end(const Error& e, const Error& c) {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      err = e;
      cause = c;
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids)
      if (auto k = w.lock()) k->end(e, c);
    std::unique_lock lock(mu);
    // Callbacks run in id order, which is registration order. The entry is erased before the
    // callback runs, so a release() that finds nothing to erase knows the callback is running or
    // has run.
    while (!callbacks.empty()) {
      auto it = callbacks.begin();
      std::function<void()> fn = std::move(it->second);
      running = it->first;
      runner = std::this_thread::get_id();
      callbacks.erase(it);
      lock.unlock();
      fn();
      // The function and its captures are destroyed before running is cleared, so a waiting
      // release() returns only once nothing the callback holds is still in use.
      fn = nullptr;
      lock.lock();
      running = 0;
      cv.notify_all();
    }
  }
};

namespace {

// One thread ends contexts whose deadline has passed. It lives for the whole process.
class DeadlineTimer {
public:
  static DeadlineTimer& instance() {
    // The deadline timer thread is started lazily on the first add().
    static auto* t = new DeadlineTimer();  // never destroyed: its thread outlives static teardown
    return *t;
  }

  void add(TimePoint at, std::weak_ptr<Context::State> s) {
    {
      std::lock_guard lock(mu_);
      queue_.emplace(at, std::move(s));
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    cv_.notify_one();
  }

private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = queue_.begin();
      if (it->first > std::chrono::steady_clock::now()) {
        // Being woken by add() sends the loop back to re-read the front, which may now hold an
        // earlier deadline.
        cv_.wait_until(lock, it->first);
        continue;
      }
      auto s = it->second.lock();
      queue_.erase(it);
      if (!s) continue;
      // end() runs callbacks, so the timer lock is dropped first; a callback may then add a
      // deadline without deadlock.
      lock.unlock();
      s->end(errDeadlineExceeded, errDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<TimePoint, std::weak_ptr<Context::State>> queue_;
  bool started_ = false;
};

std::shared_ptr<Context::State> childOf(const std::shared_ptr<Context::State>& parent) {
  auto child = std::make_shared<Context::State>();
  std::optional<Error> err, cause;
  {
    std::lock_guard lock(parent->mu);
    child->deadline = parent->deadline;
    // A parent that has already ended does not link the child. The child is ended after the
    // parent's lock is released, with the parent's error and cause.
    if (parent->done) {
      err = parent->err;
      cause = parent->cause;
    } else {
      // Drop children that are gone so long-lived parents do not accumulate them.
      std::erase_if(parent->children, [](auto& w) { return w.expired(); });
      parent->children.push_back(child);
    }
  }
  if (err) child->end(*err, *cause);
  return child;
}

}  // namespace

struct Context::Registration::Impl {
  std::weak_ptr<State> state;
  uint64_t id = 0;
};

Context::Registration::Registration(Registration&&) noexcept = default;
Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    release();
    impl_ = std::move(o.impl_);
  }
  return *this;
}
Context::Registration::~Registration() { release(); }

void Context::Registration::release() {
  if (!impl_) return;
  if (auto s = impl_->state.lock()) {
    std::unique_lock lock(s->mu);
    // Not yet run: it never will be. Running on another thread: wait for it to end
    // (on this thread it is the caller itself, releasing from inside the callback).
    if (s->callbacks.erase(impl_->id) == 0)
      s->cv.wait(lock, [&] { return s->running != impl_->id || s->runner == std::this_thread::get_id(); });
  }
  impl_.reset();
}

Context Context::background() { return Context(std::make_shared<State>()); }

Context Context::withCancel() const { return Context(childOf(state_)); }

Context Context::withDeadline(TimePoint t) const {
  auto child = childOf(state_);
  {
    std::lock_guard lock(child->mu);
    // deadline() reports the earlier of the parent's deadline and t: a parent due in 1s with t in
    // 5s leaves 1s.
    if (!child->deadline || t < *child->deadline) child->deadline = t;
  }
  // A deadline that has already passed ends the child at once instead of going through the timer
  // thread.
  if (t <= std::chrono::steady_clock::now())
    child->end(errDeadlineExceeded, errDeadlineExceeded);
  else
    DeadlineTimer::instance().add(t, child);
  return Context(child);
}

Context Context::withTimeout(Duration d) const {
  return withDeadline(std::chrono::steady_clock::now() + d);
}

Context Context::withoutCancel() const { return background(); }

void Context::cancel() const { state_->end(errCanceled, errCanceled); }
void Context::cancel(Error cause) const { state_->end(errCanceled, cause); }

bool Context::done() const {
  std::lock_guard lock(state_->mu);
  return state_->done;
}

std::optional<Error> Context::err() const {
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Error> Context::cause() const {
  std::lock_guard lock(state_->mu);
  return state_->cause;
}

std::optional<TimePoint> Context::deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::waitFor(Duration d) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, d, [&] { return state_->done; });
}

void Context::wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->done; });
}

Context::Registration Context::onDone(std::function<void()> fn) const {
  Registration r;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      uint64_t id = ++state_->nextCallback;
      state_->callbacks.emplace(id, std::move(fn));
      r.impl_ = std::make_shared<Registration::Impl>(Registration::Impl{state_, id});
      return r;
    }
  }
  // An ended context runs fn here and returns an empty Registration, whose release() does nothing.
  fn();
  return r;
}

}  // namespace tess::base
