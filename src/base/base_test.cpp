/*
 * Exercises the base library: error chains and TESS_TRY, context cancellation, deadlines and
 * callback registrations, the fake clock, quoting, duration formatting and column alignment.
 * Several tests spin until a helper thread is observably inside a wait or callback before acting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "base/column_writer.h"
#include "base/context.h"
#include "base/error.h"
#include "base/text_format.h"

using namespace tess::base;
using namespace std::chrono_literals;

namespace {

struct Payload {
  int code;
};

Result<int> parsePositive(int v) {
  if (v <= 0) return failf("{} is not positive", v);
  return v;
}

Result<int> doubled(int v) {
  // On failure TESS_TRY returns parsePositive's error from doubled unchanged, so its text gains no
  // prefix.
  int x = TESS_TRY(parsePositive(v));
  return x * 2;
}

}  // namespace

TEST(Error, WrapKeepsCauseAndPayload) {
  const Error sentinel("gone");
  Error inner = Error::withPayload(Payload{7}, "inner", sentinel);
  // wrapf puts the formatted context before the inner text, and the payload and sentinel stay
  // reachable through the cause chain.
  Error outer = wrapf(inner, "read {}", "x");
  EXPECT_EQ(outer.text(), "read x: inner");
  ASSERT_NE(outer.find<Payload>(), nullptr);
  EXPECT_EQ(outer.find<Payload>()->code, 7);
  EXPECT_TRUE(outer.is(sentinel));
  EXPECT_FALSE(outer.is(Error("gone")));  // identity, not text
  EXPECT_EQ(outer.find<std::string>(), nullptr);
}

TEST(Error, TryPropagates) {
  EXPECT_EQ(doubled(4).value(), 8);
  EXPECT_EQ(doubled(-1).error().text(), "-1 is not positive");
}

TEST(Context, CancelEndsChildrenWithFirstCause) {
  Context root = Context::background();
  Context child = root.withCancel();
  Error why("interrupted");
  root.cancel(why);
  // This second cancel is ignored, so the cause stays `why`.
  root.cancel(Error("later"));
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(child.cause()->sameAs(why));
  EXPECT_TRUE(child.err()->sameAs(errCanceled));
  // A child made after its parent ended is born ended.
  EXPECT_TRUE(root.withCancel().done());
  // withoutCancel does not follow the parent.
  EXPECT_FALSE(root.withoutCancel().done());
}

TEST(Context, DeadlineAndCallbacks) {
  Context ctx = Context::background().withTimeout(30ms);
  // The deadline timer thread ends the context after 30ms; the 5s only bounds the wait if that
  // fails.
  ASSERT_TRUE(ctx.waitFor(5s));
  EXPECT_TRUE(ctx.err()->sameAs(errDeadlineExceeded));

  Context c2 = Context::background().withCancel();
  int calls = 0;
  {
    auto reg = c2.onDone([&] { ++calls; });
  }  // released before the end: never runs
  auto reg = c2.onDone([&] { calls += 10; });
  std::thread t([&] { c2.cancel(); });
  EXPECT_TRUE(c2.waitFor(5s));
  t.join();
  // Only the second callback ran, so calls is 10, not 11.
  EXPECT_EQ(calls, 10);
}

// A waiter that sees the context end and drops its registration must not return
// while the cancelling thread is still inside its callback: the callback touches
// what the waiter owns (a queue on its stack, say).
TEST(Context, ReleaseWaitsForARunningCallback) {
  Context ctx = Context::background().withCancel();
  std::atomic<bool> entered{false}, finished{false};
  auto reg = ctx.onDone([&] {
    entered = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::thread canceller([&] { ctx.cancel(); });
  while (!entered) std::this_thread::yield();
  reg.release();
  EXPECT_TRUE(finished);
  canceller.join();

  // Released from inside its own callback: no wait on itself.
  Context c2 = Context::background().withCancel();
  Context::Registration self;
  // The callback runs on this thread inside cancel(), so its own release() sees itself as the
  // runner and does not block.
  self = c2.onDone([&] { self.release(); });
  c2.cancel();
  EXPECT_TRUE(c2.done());
}

TEST(FakeClock, SleepWakesOnAdvanceOrCancel) {
  FakeClock clock;
  Context ctx = Context::background().withCancel();
  bool slept = false;
  std::thread t([&] { slept = clock.sleep(ctx, 2s); });
  while (clock.sleepers() == 0) std::this_thread::yield();
  clock.advance(1s);
  // Only after this second advance does fake time reach the 2s the sleeper asked for.
  clock.advance(1s);
  t.join();
  EXPECT_TRUE(slept);
  std::thread t2([&] { slept = clock.sleep(ctx, 1h); });
  while (clock.sleepers() == 0) std::this_thread::yield();
  ctx.cancel();
  t2.join();
  // Cancellation wakes the sleeper with false even though fake time never moved.
  EXPECT_FALSE(slept);
}

TEST(TextFormat, Quote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\n", R"("tab\tnl\n")"},
      {"\x01\x7f", R"("\x01\x7f")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"bad\xff", R"("bad\xff")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"", "\"\""},
  };
  for (auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
  EXPECT_EQ(plainList({"a", "b"}), "[a b]");
  EXPECT_EQ(plainList({}), "[]");
}

TEST(TextFormat, Durations) {
  struct Case {
    Duration d;
    std::string want;
  } cases[] = {
      {0s, "0s"},           {400ms, "400ms"},     {1300ms, "1.3s"},     {62500ms, "1m2.5s"},
      {1h, "1h0m0s"},       {1500us, "1.5ms"},    {1500ns, "1.5µs"},    {-2s, "-2s"},
      {90min + 5s, "1h30m5s"}, {12ns, "12ns"},
  };
  for (auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want);
  // Rounding goes half away from zero: 1250ms goes up to 1300ms and -1250ms goes down to -1300ms.
  // Truncation takes 1299ms down to 1200ms.
  EXPECT_EQ(roundDuration(1250ms, 100ms), 1300ms);
  EXPECT_EQ(roundDuration(1249ms, 100ms), 1200ms);
  EXPECT_EQ(roundDuration(-1250ms, 100ms), -1300ms);
  EXPECT_EQ(truncateDuration(1299ms, 100ms), 1200ms);
}

TEST(ColumnWriter, AlignsBlocksLikeTabwriter) {
  std::ostringstream out;
  {
    // The widest first cell, the five-rune 12345, plus padding 2 sets column 0 to 7. The line
    // without tabs ends the block, so "a\tb" gets a width of 3.
    ColumnWriter w(out, 0, 2);
    w.write("id\tlabel\tlive\n");
    w.write("12345\tx\trevoked\n");
    w.write("no tabs here\n");
    w.write("a\tb\n");
  }
  EXPECT_EQ(out.str(),
            "id     label  live\n"
            "12345  x      revoked\n"
            "no tabs here\n"
            "a  b\n");
}

TEST(ColumnWriter, CountsRunesAndFlushesUnfinishedLine) {
  std::ostringstream out;
  ColumnWriter w(out, 4, 1);
  // "é" is two bytes but one rune, so it is padded to minWidth 4 like "ab". The unfinished "y" is
  // written by flush without a newline.
  w.write("é\tx\nab\ty");
  w.flush();
  EXPECT_EQ(out.str(), "é   x\nab  y");
}
