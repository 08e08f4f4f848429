/*
 * Tests that offers to a full or closed channel are dropped, that queued values drain after close,
 * and that receive wakes for a sender or for cancellation.
 */
#include "base/channel.h"

#include <thread>

#include <gtest/gtest.h>

namespace tess::base {
namespace {

TEST(Channel, DropsOffersBeyondItsRoomAndDrainsAfterClose) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.offer(1));
  EXPECT_TRUE(ch.offer(2));
  // The room is two, so the third offer is dropped instead of blocking.
  EXPECT_FALSE(ch.offer(3));
  ch.close();
  EXPECT_FALSE(ch.offer(4));
  auto ctx = Context::background();
  EXPECT_EQ(ch.receive(ctx), 1);
  EXPECT_EQ(ch.tryReceive(), 2);
  // Closed and drained, receive returns nothing at once instead of waiting.
  EXPECT_EQ(ch.receive(ctx), std::nullopt);
}

TEST(Channel, ReceiveWakesForAValueOrTheContextsEnd) {
  Channel<char> ch(1);
  std::thread sender([&] { ch.offer('k'); });
  EXPECT_EQ(ch.receive(Context::background()), 'k');
  sender.join();

  auto ctx = Context::background().withCancel();
  std::thread canceller([&] { ctx.cancel(); });
  EXPECT_EQ(ch.receive(ctx), std::nullopt);
  canceller.join();
}

}  // namespace
}  // namespace tess::base
