#include "audio/audio_chunk_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tavrik {
namespace {

std::vector<float> received(const std::optional<AudioMessage>& message) {
  return {message->samples.begin(), message->samples.end()};
}

TEST(AudioChunkQueue, HoldsCapacityMessagesBesidesTheOneBeingHandled) {
  auto [tx, rx] = make_audio_queue(2, 4);
  ASSERT_TRUE(tx.try_send(std::vector<float>{1, 2}));
  ASSERT_TRUE(tx.try_send(std::vector<float>{3}));
  auto full = tx.try_send(std::vector<float>{4});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), SendFailure::Full);

  auto first = rx.recv();
  EXPECT_EQ(received(first), (std::vector<float>{1, 2}));
  // The message in hand no longer counts, and its samples stay intact while the queue refills.
  ASSERT_TRUE(tx.try_send(std::vector<float>{5, 6, 7, 8, 9, 10}));  // longer than the reserve
  EXPECT_FALSE(tx.try_send(std::vector<float>{11}));
  EXPECT_EQ(received(first), (std::vector<float>{1, 2}));

  EXPECT_EQ(received(rx.recv()), (std::vector<float>{3}));
  EXPECT_EQ(received(rx.recv()), (std::vector<float>{5, 6, 7, 8, 9, 10}));
  ASSERT_TRUE(tx.send_end());
  auto end = rx.recv();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->end);
}

TEST(AudioChunkQueue, DisconnectionSeenFromEitherEnd) {
  {
    auto [tx, rx] = make_audio_queue(4, 4);
    ASSERT_TRUE(tx.try_send(std::vector<float>{1}));
    rx.reset();
    auto refused = tx.try_send(std::vector<float>{2});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), SendFailure::Disconnected);
    EXPECT_FALSE(tx.send_end());
  }
  {
    // What was queued is still delivered, then the receiver learns the sender is gone.
    auto [tx, rx] = make_audio_queue(4, 4);
    ASSERT_TRUE(tx.try_send(std::vector<float>{1}));
    tx.reset();
    EXPECT_EQ(received(rx.recv()), std::vector<float>{1});
    EXPECT_FALSE(rx.recv().has_value());
    EXPECT_FALSE(tx.connected());
  }
}

TEST(AudioChunkQueue, EndMarkerWaitsForRoomOnAFullQueue) {
  auto [tx, rx] = make_audio_queue(1, 4);
  ASSERT_TRUE(tx.try_send(std::vector<float>{1}));
  bool sent = false;
  std::thread sender([&, s = std::move(tx)]() mutable { sent = s.send_end(); });
  EXPECT_EQ(received(rx.recv()), std::vector<float>{1});
  auto end = rx.recv();  // only there once the sender got room
  sender.join();
  EXPECT_TRUE(sent);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->end);
  EXPECT_FALSE(rx.recv().has_value()) << "the sender left with its thread";
}

// A receiver woken only by batches still gets a short last batch: the end marker and the sender
// leaving wake it too.
TEST(AudioChunkQueue, AShortLastBatchIsDeliveredAtTheEnd) {
  for (bool with_end : {true, false}) {
    auto [tx, rx] = make_audio_queue(8, 4, 5);
    std::vector<std::vector<float>> seen;
    std::thread receiver([&, r = std::move(rx)]() mutable {
      while (auto message = r.recv()) {
        if (message->end) break;
        seen.push_back(received(message));
      }
    });
    for (float v : {1.0f, 2.0f}) ASSERT_TRUE(tx.try_send(std::vector<float>{v}));
    if (with_end) {
      ASSERT_TRUE(tx.send_end());
    } else {
      tx.reset();
    }
    receiver.join();
    EXPECT_EQ(seen, (std::vector<std::vector<float>>{{1.0f}, {2.0f}})) << with_end;
  }
}

// A producer and a consumer on two threads: every accepted chunk arrives once, whole and in
// order, and refused ones are reported as full, never lost silently.
TEST(AudioChunkQueue, ChunksCrossThreadsWholeAndInOrder) {
  auto [tx, rx] = make_audio_queue(8, 64, 3);
  std::vector<std::size_t> accepted;
  std::thread producer([&, s = std::move(tx)]() mutable {
    std::vector<float> chunk(48);
    for (std::size_t n = 0; n < 20000; ++n) {
      for (std::size_t k = 0; k < chunk.size(); ++k) chunk[k] = static_cast<float>(n + k);
      if (s.try_send(chunk)) accepted.push_back(n);
    }
    ASSERT_TRUE(s.send_end());
  });
  std::vector<std::size_t> seen;
  bool intact = true;
  while (auto message = rx.recv()) {
    if (message->end) break;
    const auto n = static_cast<std::size_t>(message->samples[0]);
    for (std::size_t k = 0; k < message->samples.size(); ++k) {
      intact = intact && message->samples[k] == static_cast<float>(n + k);
    }
    seen.push_back(n);
  }
  producer.join();
  EXPECT_TRUE(intact);
  EXPECT_EQ(seen, accepted);
  EXPECT_FALSE(accepted.empty());
}

}  // namespace
}  // namespace tavrik
