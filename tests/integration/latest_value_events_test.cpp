// Values of an event posted from other threads, delivered on the GLib main loop of this thread.
#include "platform/linux/latest_value_events.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;

class LatestValueEventsTest : public ::testing::Test {
 protected:
  LatestValueEventsTest()
      : events_([this](const char* event, float value) { delivered_.emplace_back(event, value); },
                16ms) {}

  // Runs the main loop until `count` deliveries have come (each a real wake-up or timer).
  void run_until(std::size_t count) {
    while (delivered_.size() < count) g_main_context_iteration(nullptr, TRUE);
  }
  // Runs what is ready now, without waiting.
  void run_ready() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  LatestValueEvents events_;
  std::vector<std::pair<std::string, float>> delivered_;
};

TEST_F(LatestValueEventsTest, ValuesPostedBeforeADeliveryMergeIntoTheNewest) {
  std::thread producer([this] {
    for (int i = 1; i <= 1000; ++i) events_.post("audio-level", static_cast<float>(i));
  });
  producer.join();
  run_until(1);
  run_ready();
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0], (std::pair<std::string, float>{"audio-level", 1000.0f}));

  // A value after a delivery goes out too, once the spacing has passed.
  std::thread([this] { events_.post("audio-level", 0.5f); }).join();
  run_until(2);
  EXPECT_EQ(delivered_[1].second, 0.5f);
}

TEST_F(LatestValueEventsTest, EachEventKeepsItsOwnValue) {
  std::string other_name = "other";  // the same text at another address names the same event
  std::thread producer([&] {
    events_.post("audio-level", 0.25f);
    events_.post("other", 7.0f);
    events_.post(other_name.c_str(), 8.0f);
  });
  producer.join();
  run_until(2);
  run_ready();
  ASSERT_EQ(delivered_.size(), 2u);
  EXPECT_EQ(delivered_[0], (std::pair<std::string, float>{"audio-level", 0.25f}));
  EXPECT_EQ(delivered_[1], (std::pair<std::string, float>{"other", 8.0f}));
}

}  // namespace
}  // namespace tavrik::platform
