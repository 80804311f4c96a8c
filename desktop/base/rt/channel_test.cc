/*
 * Tests of make_channel's Sender and Receiver: order of delivery, the capacity limit that holds
 * back senders, the ways the channel closes, and recv_for ending on a value, its time limit, a
 * cancel or a close. Blocked calls run on std::async threads, and each test checks their results
 * through the futures.
 */
#include "base/rt/channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>

namespace quenzil::rt {
namespace {

using ::testing::ElementsAre;

TEST(Channel, DeliversInOrderAndDrainsWithoutWaiting) {
  auto [tx, rx] = make_channel<int>(8);
  EXPECT_TRUE(rx.drain().empty());
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(tx.send(i));
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_THAT(rx.drain(), ElementsAre(2, 3, 4));
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Channel, AFullChannelHoldsBackTheSender) {
  auto [tx, rx] = make_channel<int>(2);
  ASSERT_TRUE(tx.send(1));
  ASSERT_EQ(tx.try_send(2), SendResult::kSent);
  EXPECT_EQ(tx.try_send(99), SendResult::kFull);

  // The lambda takes its own copy of the sender, so tx stays usable here. With capacity 2 already
  // holding 1 and 2, send(3) waits until recv takes 1.
  auto blocked = std::async(std::launch::async, [sender = tx] () mutable { return sender.send(3); });
  // However long the sender waits, the channel never holds more than two.
  EXPECT_EQ(tx.try_send(99), SendResult::kFull);
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_TRUE(blocked.get());
  EXPECT_THAT(rx.drain(), ElementsAre(2, 3));
}

// The channel closes only when the last sender copy is destroyed, and the values queued before
// that are still delivered.
TEST(Channel, TheLastSenderGoingClosesItAfterWhatWasQueued) {
  auto [tx, rx] = make_channel<std::string>(4);
  {
    Sender<std::string> copy = tx;
    ASSERT_TRUE(copy.send("a"));
  }
  EXPECT_FALSE(rx.is_closed());  // one sender is left
  ASSERT_TRUE(tx.send("b"));
  { auto gone = std::move(tx); }
  EXPECT_TRUE(rx.is_closed());
  EXPECT_EQ(rx.recv(), "a");
  EXPECT_EQ(rx.recv(), "b");
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendsFailOnceTheReceiverIsGone) {
  // Capacity 1 is filled by 1, so the send of 2 on the other thread blocks until the receiver is
  // gone.
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  auto waiting = std::async(std::launch::async, [sender = tx] () mutable { return sender.send(2); });
  { auto gone = std::move(rx); }
  EXPECT_FALSE(waiting.get());  // the blocked send learns it too
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(3));
  EXPECT_EQ(tx.try_send(4), SendResult::kClosed);
}

TEST(Channel, ARecvWaitingOnAnEmptyChannelEndsWhenItCloses) {
  auto [tx, rx] = make_channel<int>(1);
  // The receiver is captured by reference because Receiver is move-only.
  auto waiting = std::async(std::launch::async, [&receiver = rx] { return receiver.recv(); });
  tx.close();
  EXPECT_EQ(waiting.get(), std::nullopt);
}

TEST(Channel, ABoundedRecvEndsAtAValueTheTimeLimitTheCancelOrTheClose) {
  base::ManualClock clock(1'000);
  auto [tx, rx] = make_channel<int>(4);

  ASSERT_TRUE(tx.send(7));
  // A value already queued is returned even with a time limit of 0.
  EXPECT_EQ(rx.recv_for(clock, 0), 7);  // a queued value needs no time

  // From 1'000 with a limit of 500 the wait ends at 1'500. It returns none, yet the channel stays
  // open, as is_closed() then shows.
  auto timed = std::async(std::launch::async, [&] { return rx.recv_for(clock, 500); });
  ASSERT_TRUE(clock.await_blocked(1));
  clock.advance(499);
  ASSERT_TRUE(clock.await_blocked(1));  // not yet
  clock.advance(1);
  EXPECT_EQ(timed.get(), std::nullopt);
  EXPECT_FALSE(rx.is_closed());

  const CancelToken stop = CancelToken::cancellable();
  auto cancelled = std::async(std::launch::async, [&] { return rx.recv_for(clock, 60'000, stop); });
  ASSERT_TRUE(clock.await_blocked(1));
  stop.cancel();
  EXPECT_EQ(cancelled.get(), std::nullopt);

  auto woken = std::async(std::launch::async, [&] { return rx.recv_for(clock, 60'000); });
  ASSERT_TRUE(clock.await_blocked(1));
  ASSERT_TRUE(tx.send(8));
  EXPECT_EQ(woken.get(), 8);

  auto closing = std::async(std::launch::async, [&] { return rx.recv_for(clock, 60'000); });
  ASSERT_TRUE(clock.await_blocked(1));
  tx.close();
  EXPECT_EQ(closing.get(), std::nullopt);
  EXPECT_TRUE(rx.is_closed());
}

}  // namespace
}  // namespace quenzil::rt
