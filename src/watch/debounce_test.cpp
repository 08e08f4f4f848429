#include "watch/debounce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace tess::watch {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> paths(std::vector<Change> cs) {
  std::vector<std::string> out;
  for (auto& c : cs) out.push_back(c.path + (c.deleted ? " deleted" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Debouncer, QuietPeriodAfterLastChangeAndLongestWaitFromFirst) {
  base::TimePoint t0{};
  Debouncer d(200ms, 2s);
  d.add({"a.txt", false}, t0);
  d.add({"a.txt", false}, t0 + 50ms);
  EXPECT_EQ(d.fireAt(), t0 + 250ms);  // restarted by the second save
  EXPECT_EQ(paths(d.take()), std::vector<std::string>{"a.txt"});
  EXPECT_FALSE(d.pending());

  // A change every 100 ms never leaves 200 ms of quiet: the burst is due 2 s after
  // its first change, and the deadline starts over with the next burst.
  base::TimePoint t1 = t0 + 10s;
  for (int i = 0; i < 25; i++) {
    auto now = t1 + i * 100ms;
    if (d.pending() && d.fireAt() <= now) break;
    d.add({"f" + std::to_string(i), false}, now);
  }
  EXPECT_EQ(d.fireAt(), t1 + 2s);
  EXPECT_EQ(d.take().size(), 20u);
  d.add({"g", false}, t1 + 2100ms);
  EXPECT_EQ(d.fireAt(), t1 + 2300ms);
}

TEST(Debouncer, LastEventOfAPathDecides) {
  Debouncer d(200ms, 2s);
  base::TimePoint t{};
  d.add({"x", false}, t);
  d.add({"x", true}, t + 1ms);
  d.add({"x", false}, t + 2ms);  // removed and recreated: sent
  d.add({"y", false}, t + 3ms);
  d.add({"y", true}, t + 4ms);
  EXPECT_EQ(paths(d.take()), (std::vector<std::string>{"x", "y deleted"}));
}

// A path removed and made again within a burst, with a directory on either side,
// has to be cleared in the container before its new content lands.
TEST(Debouncer, ARecreatedPathCancelsItsDeletionAndIsCleared) {
  struct Case {
    const char* name;
    std::vector<Change> events;
    bool deleted, replaced;
  };
  const Case cases[] = {
      {"directory made again", {{"gen", true, true}, {"gen", false, true}}, false, true},
      {"file replaced by a directory", {{"f", true, false}, {"f", false, true}}, false, true},
      {"directory replaced by a file", {{"d", true, true}, {"d", false, false}}, false, true},
      {"file saved by remove and create", {{"f", true, false}, {"f", false, false}}, false, false},
      {"new directory", {{"n", false, true}}, false, false},
      {"replacement then a change of the new one", {{"d", true, true}, {"d", false, true}, {"d", false, true}},
       false, true},
      {"replacement removed again", {{"d", true, true}, {"d", false, true}, {"d", true, true}}, true, false},
  };
  for (const auto& c : cases) {
    Debouncer d(200ms, 2s);
    for (const auto& e : c.events) d.add(e, base::TimePoint{});
    auto taken = d.take();
    ASSERT_EQ(taken.size(), 1u) << c.name;
    EXPECT_EQ(taken[0].deleted, c.deleted) << c.name;
    EXPECT_EQ(taken[0].replaced, c.replaced) << c.name;
  }
}

// The loop itself on a fake clock: two saves in quick succession make one flush,
// only once the quiet period has passed; closing the queue flushes what is left.
TEST(Debounce, FlushesOnceAfterQuietPeriodOnFakeClock) {
  base::FakeClock clock;
  ChangeQueue q(256);
  std::mutex mu;
  std::vector<std::vector<Change>> flushes;
  std::atomic<int> count = 0;
  // Both saves are queued before the loop starts, so it sleeps once, on their burst.
  ASSERT_TRUE(q.push(base::Context::background(), {"a.txt", false}));
  ASSERT_TRUE(q.push(base::Context::background(), {"a.txt", false}));
  std::thread t([&] {
    debounce(base::Context::background(), q, 200ms, 2s,
             [&](std::vector<Change> cs) {
               std::lock_guard l(mu);
               flushes.push_back(std::move(cs));
               count++;
               return Unsent{};
             },
             clock);
  });
  while (clock.sleepers() == 0) std::this_thread::yield();
  clock.advance(199ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(count.load(), 0);
  clock.advance(1ms);
  while (count.load() == 0) std::this_thread::yield();

  ASSERT_TRUE(q.push(base::Context::background(), {"b.txt", true}));
  q.close();
  t.join();
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_EQ(paths(flushes[0]), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(paths(flushes[1]), std::vector<std::string>{"b.txt deleted"});
}

TEST(Debounce, CancellationDropsPendingChanges) {
  base::FakeClock clock;
  ChangeQueue q(256);
  auto ctx = base::Context::background().withCancel();
  int flushed = 0;
  std::vector<Change> dropped;
  std::thread t([&] {
    dropped = debounce(
        ctx, q, 200ms, 2s,
        [&](std::vector<Change>) {
          flushed++;
          return Unsent{};
        },
        clock);
  });
  ASSERT_TRUE(q.push(ctx, {"a", false}));
  while (clock.sleepers() == 0) std::this_thread::yield();
  ctx.cancel();
  t.join();
  EXPECT_EQ(flushed, 0);
  EXPECT_EQ(paths(dropped), std::vector<std::string>{"a"});
}

// What a flush could not send comes back in the next burst, not before the wait
// it asked for, merged with what changed meanwhile; at cancellation it is among
// the changes returned as never sent.
TEST(Debounce, UnsentChangesWaitAndJoinTheNextBurst) {
  base::FakeClock clock;
  ChangeQueue q(256);
  auto ctx = base::Context::background().withCancel();
  std::mutex mu;
  std::vector<std::vector<std::string>> flushes;
  std::atomic<int> count = 0;
  std::vector<Change> dropped;
  ASSERT_TRUE(q.push(ctx, {"a", false}));
  ASSERT_TRUE(q.push(ctx, {"gone", true}));
  std::thread t([&] {
    dropped = debounce(
        ctx, q, 200ms, 2s,
        [&](std::vector<Change> cs) {
          std::lock_guard l(mu);
          flushes.push_back(paths(cs));
          count++;
          return Unsent{std::move(cs), 5s};  // the platform refuses every time
        },
        clock);
  });
  auto sleepingAgain = [&](int flushed) {
    while (count.load() < flushed || clock.sleepers() == 0) std::this_thread::yield();
  };
  sleepingAgain(0);
  clock.advance(200ms);
  sleepingAgain(1);
  // A new change within the wait does not bring the retry forward.
  ASSERT_TRUE(q.push(ctx, {"a", true}));
  ASSERT_TRUE(q.push(ctx, {"b", false}));
  clock.advance(4s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(count.load(), 1);
  clock.advance(1s);
  sleepingAgain(2);
  ctx.cancel();
  t.join();
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_EQ(flushes[0], (std::vector<std::string>{"a", "gone deleted"}));
  EXPECT_EQ(flushes[1], (std::vector<std::string>{"a deleted", "b", "gone deleted"}));
  EXPECT_EQ(paths(dropped), (std::vector<std::string>{"a deleted", "b", "gone deleted"}));
}

}  // namespace
}  // namespace tess::watch
