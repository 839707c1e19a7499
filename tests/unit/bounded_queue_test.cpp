/*
 * Checks a queue of fixed capacity between several senders and one receiver, mostly from the way
 * each end learns that the other has gone. A refused entry comes back to its sender, and queued
 * entries are delivered before the receiver hears of the disconnection. The threaded tests poll
 * waiting() to be sure the other side is blocked before they act.
 */
#include "core/bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tavrik {
namespace {

using namespace std::chrono_literals;

// A move-only type shows that the refused entry is handed back: the pointer was moved into the
// call and would otherwise be lost.
TEST(BoundedQueue, TrySendReportsFullAndGivesTheEntryBack) {
  auto [tx, rx] = make_bounded_queue<std::unique_ptr<int>>(2);
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(1)));
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(2)));
  auto refused = tx.try_send(std::make_unique<int>(3));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, SendFailure::Full);
  ASSERT_NE(refused.error().value, nullptr);
  EXPECT_EQ(*refused.error().value, 3);

  EXPECT_EQ(**rx.recv(), 1);  // first in, first out; room again afterwards
  EXPECT_TRUE(tx.try_send(std::make_unique<int>(4)));
  EXPECT_EQ(**rx.recv(), 2);
  EXPECT_EQ(**rx.recv(), 4);
}

TEST(BoundedQueue, ReceiverGoneDisconnectsEverySend) {
  auto [tx, rx] = make_bounded_queue<int>(4);
  ASSERT_TRUE(tx.try_send(1));
  rx.reset();
  auto refused = tx.try_send(7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, SendFailure::Disconnected);
  EXPECT_EQ(refused.error().value, 7);
  auto blocked = tx.send(8);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), 8);
}

TEST(BoundedQueue, ReceiverDrainsQueuedEntriesBeforeReportingDisconnection) {
  auto [tx, rx] = make_bounded_queue<int>(4);
  BoundedSender<int> second = tx;  // a second producer keeps the queue open
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(second.try_send(2));
  tx.reset();
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  second.reset();
  EXPECT_EQ(rx.recv(), std::nullopt);
  // The end is lasting: asking again gives nullopt at once instead of blocking.
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(BoundedQueue, BlockedReceiverWakesWhenTheLastSenderGoes) {
  auto [tx, rx] = make_bounded_queue<int>(1);
  // Starts with a value, so the nullopt below can only come from recv.
  std::optional<int> got = 42;
  std::thread receiver([&, r = std::move(rx)]() mutable { got = r.recv(); });
  while (tx.waiting() == 0) std::this_thread::yield();  // the receiver waits now
  tx.reset();
  receiver.join();
  EXPECT_EQ(got, std::nullopt);
}

TEST(BoundedQueue, BlockingSendWaitsForRoomOrForTheReceiverToGo) {
  {
    auto [tx, rx] = make_bounded_queue<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    std::atomic<bool> sent{false};
    // The sender is moved into the thread, so the test watches it through the receiver's end.
    std::thread sender([&, t = std::move(tx)]() mutable {
      EXPECT_TRUE(t.send(2));
      sent = true;
    });
    while (rx.waiting() == 0) std::this_thread::yield();  // the sender waits for room
    EXPECT_FALSE(sent);
    EXPECT_EQ(rx.recv(), 1);
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(rx.recv(), 2);
  }
  {
    auto [tx, rx] = make_bounded_queue<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    // A default-made expected holds success, so the error checked below must come from send.
    std::expected<void, int> outcome;
    std::thread sender([&, t = std::move(tx)]() mutable { outcome = t.send(2); });
    while (rx.waiting() == 0) std::this_thread::yield();
    rx.reset();
    sender.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), 2);
  }
}

TEST(BoundedQueue, ManyProducersLoseNothingWithBlockingSends) {
  auto [tx, rx] = make_bounded_queue<int>(3);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([t = tx, p]() mutable {
      for (int i = 0; i < 500; ++i) ASSERT_TRUE(t.send(p * 1000 + i));
    });
  }
  // The producers hold copies; unless this one goes too, the loop below would wait forever.
  tx.reset();
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = rx.recv()) {
    // An entry carries its producer in the thousands: 2037 is number 37 from producer 2. `last`
    // starts at -1 so that number 0 passes.
    const int p = *v / 1000;
    EXPECT_GT(*v % 1000, last[p]);  // each producer's order is kept
    last[p] = *v % 1000;
    ++count;
  }
  // Joining before the drain would hang, as producers block once three entries are queued.
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, 2000);
}

}  // namespace
}  // namespace tavrik
