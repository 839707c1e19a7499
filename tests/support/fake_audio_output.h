#pragma once
// A scripted audio output layer: records what each opened stream was given, can refuse to open,
// stall (take no samples) or report the default output changing.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  // Start and end of each write+drain, to see whether two sounds overlapped.
  std::vector<
      std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>>
      playbacks;
};

class FakeAudioOutput final : public platform::AudioOutput {
 public:
  void set_default_device(std::string name, std::uint32_t rate, std::uint16_t channels);
  void set_open_error(std::optional<std::string> error);
  // A stalled output accepts no samples: write waits until its deadline and fails.
  void set_stalled(bool stalled);
  // How long each drain takes (the sound "playing").
  void set_drain_time(std::chrono::milliseconds time);
  void set_watch_error(std::optional<std::string> error);

  std::expected<std::unique_ptr<platform::OutputStream>, std::string> open_default_output()
      override;
  std::expected<std::unique_ptr<platform::OutputWatch>, std::string> watch_default_output(
      std::function<void()> on_change) override;

  // Calls the watchers, as the layer does when the default output changes.
  void announce_default_change();

  std::vector<FakeOutputRecord> records() const;
  int open_attempts() const;
  std::size_t watchers() const;

  // Used by the fake streams.
  void update(std::size_t index, const std::function<void(FakeOutputRecord&)>& fn);
  bool stalled() const;
  std::chrono::milliseconds drain_time() const;

 private:
  mutable std::mutex mutex_;
  std::string device_ = "speaker";
  std::uint32_t rate_ = 48000;
  std::uint16_t channels_ = 2;
  std::optional<std::string> open_error_;
  std::optional<std::string> watch_error_;
  bool stalled_ = false;
  std::chrono::milliseconds drain_time_{0};
  int open_attempts_ = 0;
  std::vector<FakeOutputRecord> records_;
  std::vector<std::function<void()>> watchers_;
};

}  // namespace tavrik::testing
