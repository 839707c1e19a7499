#pragma once
// A scripted audio output layer: records what each opened stream was given, can refuse to open,
// stall (take no samples) or report the default output changing. Nothing in it waits on the wall
// clock: a test waits for what it expects with wait_until, and holds a playback with a drain hook.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/audio_output.h"

namespace tavrik::testing {

struct FakeOutputRecord {
  std::string device;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;  // everything written, interleaved
  int writes = 0;
  int drains = 0;
  bool closed = false;
  // Start and end of each write+drain as positions in the layer's sequence of events, to see
  // whether two sounds overlapped.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> playbacks;
  // The deadline handed to each write.
  std::vector<std::chrono::steady_clock::time_point> deadlines;
};

class FakeAudioOutput final : public platform::AudioOutput {
 public:
  void set_default_device(std::string name, std::uint32_t rate, std::uint16_t channels);
  void set_open_error(std::optional<std::string> error);
  // A stalled output accepts no samples: write fails with "output stalled" (a real one would wait
  // until its deadline first).
  void set_stalled(bool stalled);
  // Runs inside every drain, on the playing thread: a test holds a sound "playing" there.
  void set_on_drain(std::function<void()> hook);
  void set_watch_error(std::optional<std::string> error);
  // Waits, without a time limit, until `pred` holds for the records.
  void wait_until(const std::function<bool(const std::vector<FakeOutputRecord>&)>& pred) const;

  Result<std::unique_ptr<platform::OutputStream>, std::string> open_default_output() override;
  Result<std::unique_ptr<platform::OutputWatch>, std::string> watch_default_output(
      std::function<void()> on_change) override;

  // Calls the watchers, as the layer does when the default output changes.
  void announce_default_change();

  std::vector<FakeOutputRecord> records() const;
  int open_attempts() const;
  std::size_t watchers() const;

  // Used by the fake streams.
  void update(std::size_t index, const std::function<void(FakeOutputRecord&)>& fn);
  bool stalled() const;
  std::function<void()> on_drain() const;
  // The next position in the layer's sequence of events.
  std::uint64_t next_event();

 private:
  mutable std::mutex mutex_;
  std::string device_ = "speaker";
  std::uint32_t rate_ = 48000;
  std::uint16_t channels_ = 2;
  std::optional<std::string> open_error_;
  std::optional<std::string> watch_error_;
  bool stalled_ = false;
  std::function<void()> on_drain_;
  std::uint64_t events_ = 0;
  mutable std::condition_variable changed_;
  int open_attempts_ = 0;
  std::vector<FakeOutputRecord> records_;
  std::vector<std::function<void()>> watchers_;
};

}  // namespace tavrik::testing
