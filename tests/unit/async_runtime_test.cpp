// The production runtime's own promises: its dedicated threads stop and are joined when it shuts
// down, and the blocking pool runs out its queue first; and the serial queue keeps the order of
// what is posted to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <semaphore>
#include <stop_token>
#include <string>
#include <vector>

#include "infra/asio_runtime.h"
#include "infra/serial_queue.h"
#include "support/manual_runtime.h"
#include "support/sync_point.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;

TEST(AsioRuntime, ShutdownStopsAndJoinsItsThreadsAfterTheQueuedBlockingWork) {
  std::atomic<bool> thread_ended{false};
  std::atomic<int> writes{0};
  std::atomic<bool> timer_ran{false};
  std::binary_semaphore running(0), release_pool(0);
  {
    AsioRuntime runtime(1, 1);
    ASSERT_TRUE(runtime.spawn_thread("loop", [&](std::stop_token stop) {
      running.release();
      while (!stop.stop_requested()) std::this_thread::yield();
      thread_ended = true;
    }));
    ASSERT_TRUE(testing::wait_at(running, "the spawned thread running"));
    // The blocking pool is held while more work queues up behind it.
    runtime.spawn_blocking([&] { testing::wait_at(release_pool, "the pool's release"); });
    for (int i = 0; i < 3; ++i) runtime.spawn_blocking([&] { ++writes; });
    runtime.run_after(1h, [&] { timer_ran = true; });
    release_pool.release();
    runtime.shutdown();
    EXPECT_TRUE(thread_ended);
    EXPECT_EQ(writes.load(), 3);
    EXPECT_FALSE(runtime.spawn_thread("late", [](std::stop_token) {}));
  }
  EXPECT_FALSE(timer_ran);
}

// An owned timer runs once it is due while its handle is kept, and never once it is dropped.
TEST(AsioRuntime, ADroppedTimerNeverRunsAndAKeptOneDoes) {
  AsioRuntime runtime(1, 1);
  std::atomic<bool> dropped_ran{false};
  std::binary_semaphore kept_ran(0), blocked(0), release_worker(0);
  // The only worker is held, so both timers come due while neither can run yet.
  runtime.spawn([&] {
    blocked.release();
    testing::wait_at(release_worker, "the worker's release");
  });
  ASSERT_TRUE(testing::wait_at(blocked, "the worker held"));
  Timer kept = runtime.start_timer(0ms, [&] { kept_ran.release(); });
  {
    Timer dropped = runtime.start_timer(0ms, [&] { dropped_ran = true; });
    Timer moved = std::move(dropped);
    EXPECT_TRUE(moved);
    EXPECT_FALSE(dropped);
  }
  release_worker.release();
  EXPECT_TRUE(testing::wait_at(kept_ran, "the kept timer's task"));
  runtime.shutdown();
  EXPECT_FALSE(dropped_ran);
}

TEST(ManualRuntime, ATimerHandleTakesItsTimerOutOfTheQueue) {
  testing::ManualRuntime runtime;
  std::vector<std::string> ran;
  Timer first = runtime.start_timer(10ms, [&] { ran.push_back("first"); });
  Timer second = runtime.start_timer(10ms, [&] { ran.push_back("second"); });
  EXPECT_EQ(runtime.timer_count(), 2u);
  // Assigning over a handle cancels what it held.
  second = runtime.start_timer(20ms, [&] { ran.push_back("third"); });
  first.cancel();
  EXPECT_EQ(runtime.timer_count(), 1u);
  runtime.advance(20ms);
  EXPECT_EQ(ran, std::vector<std::string>{"third"});
  // Dropping a handle whose timer ran, or one that outlives its runtime, does nothing.
  second.cancel();
  Timer outliving;
  {
    testing::ManualRuntime gone;
    outliving = gone.start_timer(1ms, [] {});
  }
}

TEST(SerialQueue, RunsWhatIsPostedOneAtATimeInOrder) {
  testing::ManualRuntime runtime;
  SerialQueue queue;
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    queue.post(runtime, [&order, &queue, &runtime, i] {
      order.push_back(i);
      // Posted while it drains: it goes behind what is already queued.
      if (i == 0) queue.post(runtime, [&order] { order.push_back(10); });
    });
  }
  EXPECT_EQ(runtime.blocking_spawned(), 1u);
  runtime.run_ready();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 10}));

  // A task that throws does not stop those behind it.
  queue.post(runtime, [] { throw std::runtime_error("disk gone"); });
  queue.post(runtime, [&order] { order.push_back(20); });
  ::testing::internal::CaptureStderr();
  runtime.run_ready();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("disk gone"), std::string::npos);
  EXPECT_EQ(order.back(), 20);
}

}  // namespace
}  // namespace tavrik
