/*
 * Stands in for an audio output layer and keeps a record of what each stream was asked to do.
 * FakeAudioOutput adds a FakeOutputRecord per successful open, and the stream changes it by index
 * through update(), which wakes wait_until. One mutex guards the settings, the records and the
 * event counter. Hooks and watchers are copied out and called without it, so they may call back
 * into the layer.
 */
#include "support/fake_audio_output.h"

#include "base/result.h"

namespace tavrik::testing {

namespace {

using Clock = std::chrono::steady_clock;

class FakeOutputStream final : public platform::OutputStream {
 public:
  FakeOutputStream(FakeAudioOutput& owner, std::size_t index, std::string device,
                   std::uint32_t rate, std::uint16_t channels)
      : owner_(owner),
        index_(index),
        device_(std::move(device)),
        rate_(rate),
        channels_(channels) {}
  ~FakeOutputStream() override {
    // The record stays after the stream is gone, marked closed. The FakeAudioOutput must outlive
    // its streams.
    owner_.update(index_, [](FakeOutputRecord& r) { r.closed = true; });
  }

  std::uint32_t sample_rate() const override { return rate_; }
  std::uint16_t channels() const override { return channels_; }
  std::string device_name() const override { return device_; }

  Result<void, std::string> write(std::span<const float> samples,
                                  Clock::time_point deadline) override {
    // Every write moves the start, so a playback begins at the last write before its drain. If
    // stream one writes at 1, stream two writes at 2, and they drain at 3 and 4, the pairs (1, 3)
    // and (2, 4) show an overlap.
    started_ = owner_.next_event();
    // Read before update(), whose function runs under the owner's mutex; calling stalled() in
    // there would lock it twice.
    const bool stalled = owner_.stalled();
    owner_.update(index_, [&](FakeOutputRecord& r) {
      // The deadline is recorded even for a stalled write, while the samples and the write count
      // are not.
      r.deadlines.push_back(deadline);
      if (stalled) return;
      r.samples.insert(r.samples.end(), samples.begin(), samples.end());
      ++r.writes;
    });
    if (stalled) return std::unexpected(std::string("output stalled"));
    return {};
  }

  Result<void, std::string> drain(Clock::time_point) override {
    // The end position is drawn only after the hook returns, so events that happen while a test
    // holds the drain fall inside this playback.
    if (auto hook = owner_.on_drain()) hook();
    const std::uint64_t ended = owner_.next_event();
    owner_.update(index_, [&](FakeOutputRecord& r) {
      ++r.drains;
      r.playbacks.emplace_back(started_, ended);
    });
    return {};
  }

 private:
  FakeAudioOutput& owner_;
  std::size_t index_;
  std::string device_;
  std::uint32_t rate_;
  std::uint16_t channels_;
  std::uint64_t started_ = 0;
};

class FakeWatch final : public platform::OutputWatch {};

}  // namespace

void FakeAudioOutput::set_default_device(std::string name, std::uint32_t rate,
                                         std::uint16_t channels) {
  std::lock_guard lock(mutex_);
  device_ = std::move(name);
  rate_ = rate;
  channels_ = channels;
}

void FakeAudioOutput::set_open_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_error_ = std::move(error);
}

void FakeAudioOutput::set_stalled(bool stalled) {
  std::lock_guard lock(mutex_);
  stalled_ = stalled;
}

void FakeAudioOutput::set_on_drain(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  on_drain_ = std::move(hook);
}

// The predicate runs under the mutex, on entry and after each wake-up, so it must look only at the
// vector it is given and not call records().
void FakeAudioOutput::wait_until(
    const std::function<bool(const std::vector<FakeOutputRecord>&)>& pred) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return pred(records_); });
}

void FakeAudioOutput::set_watch_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  watch_error_ = std::move(error);
}

Result<std::unique_ptr<platform::OutputStream>, std::string>
FakeAudioOutput::open_default_output() {
  std::lock_guard lock(mutex_);
  // Refused opens count too: one refusal and one success give two attempts but one record.
  ++open_attempts_;
  if (open_error_) return std::unexpected(*open_error_);
  // Records are only appended, so a stream's index stays valid when the vector reallocates, which
  // a pointer would not.
  records_.push_back(FakeOutputRecord{device_, rate_, channels_});
  changed_.notify_all();
  return std::unique_ptr<platform::OutputStream>(
      std::make_unique<FakeOutputStream>(*this, records_.size() - 1, device_, rate_, channels_));
}

Result<std::unique_ptr<platform::OutputWatch>, std::string> FakeAudioOutput::watch_default_output(
    std::function<void()> on_change) {
  std::lock_guard lock(mutex_);
  if (watch_error_) return std::unexpected(*watch_error_);
  // The layer keeps the callback, not the returned handle, so announce_default_change calls it
  // whether or not the handle still exists.
  watchers_.push_back(std::move(on_change));
  return std::unique_ptr<platform::OutputWatch>(std::make_unique<FakeWatch>());
}

void FakeAudioOutput::announce_default_change() {
  std::vector<std::function<void()>> watchers;
  {
    std::lock_guard lock(mutex_);
    watchers = watchers_;
  }
  for (auto& w : watchers) w();
}

std::vector<FakeOutputRecord> FakeAudioOutput::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

int FakeAudioOutput::open_attempts() const {
  std::lock_guard lock(mutex_);
  return open_attempts_;
}

// The function runs under the mutex and must not call other methods of this object.
void FakeAudioOutput::update(std::size_t index, const std::function<void(FakeOutputRecord&)>& fn) {
  std::lock_guard lock(mutex_);
  fn(records_[index]);
  changed_.notify_all();
}

std::size_t FakeAudioOutput::watchers() const {
  std::lock_guard lock(mutex_);
  return watchers_.size();
}

bool FakeAudioOutput::stalled() const {
  std::lock_guard lock(mutex_);
  return stalled_;
}

std::function<void()> FakeAudioOutput::on_drain() const {
  std::lock_guard lock(mutex_);
  return on_drain_;
}

std::uint64_t FakeAudioOutput::next_event() {
  std::lock_guard lock(mutex_);
  // The first position is 1, so a playback that starts at 0 was drained without any write.
  return ++events_;
}

}  // namespace tavrik::testing
