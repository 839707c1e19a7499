/*
 * Plays the part of an audio input layer whose devices, errors and streams follow a script.
 * FakeAudioInput creates devices from copies of their FakeDeviceSpec, and building a stream on a
 * device creates a FakeStreamCore, which the stream and the owner's list share. The test reaches
 * that core through streams() or latest_stream() and pushes blocks or errors into the callbacks.
 * The owner and each core have their own mutex; where both are held, the owner's is taken first.
 */
#include "support/fake_audio_input.h"

#include "base/result.h"

namespace tavrik::testing {

// The callback runs with the mutex held, so close() on another thread waits for it to finish, and
// no callback starts once close() has returned. The callback must not call back into this core or
// destroy its stream, because the mutex isn't recursive.
bool FakeStreamCore::deliver(const platform::InputBlock& block) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  on_data_(block);
  return true;
}

bool FakeStreamCore::fail(const std::string& message) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  on_error_(message);
  return true;
}

// Calling this again changes nothing, so a test may close the core before the stream's destructor
// does.
void FakeStreamCore::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Releases what the callbacks own, as closing a real stream does.
  on_data_ = nullptr;
  on_error_ = nullptr;
}

bool FakeStreamCore::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool FakeStreamCore::playing() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

void FakeStreamCore::mark_playing() {
  std::lock_guard lock(mutex_);
  playing_ = true;
}

void deliver_empty_block(FakeStreamCore& stream) { stream.deliver(std::span<const float>()); }

namespace {

class FakeInputStream final : public platform::InputStream {
 public:
  FakeInputStream(std::shared_ptr<FakeStreamCore> core, FakeDeviceSpec spec)
      : core_(std::move(core)), spec_(std::move(spec)) {}
  // Only the stream's use of the core ends here; the owner's list still holds it, so later deliver
  // and fail calls return false.
  ~FakeInputStream() override { core_->close(); }

  Result<void, std::string> play() override {
    // A scripted play error leaves the core not playing and skips on_play.
    if (spec_.play_error) return std::unexpected(*spec_.play_error);
    core_->mark_playing();
    // The core is marked as playing before the hook runs, and no lock is held here, so the hook
    // may call deliver or read playing().
    if (spec_.on_play) spec_.on_play(*core_);
    return {};
  }

 private:
  std::shared_ptr<FakeStreamCore> core_;
  FakeDeviceSpec spec_;
};

class FakeInputDevice final : public platform::InputDevice {
 public:
  FakeInputDevice(FakeAudioInput& owner, FakeDeviceSpec spec)
      : owner_(owner), spec_(std::move(spec)) {}

  Result<std::string, std::string> name() const override {
    if (spec_.name_fails) return std::unexpected(std::string("name unreadable"));
    return spec_.name;
  }
  std::string description() const override { return spec_.description; }
  Result<platform::StreamConfig, std::string> default_input_config() const override {
    return spec_.config;
  }
  Result<std::unique_ptr<platform::InputStream>, std::string> build_input_stream(
      const platform::StreamConfig& config, platform::InputDataCallback on_data,
      platform::StreamErrorCallback on_error) override {
    // A scripted build error returns before a core exists, so the failed attempt doesn't show up
    // in streams() or stream_devices().
    if (spec_.build_error) return std::unexpected(*spec_.build_error);
    auto core = std::make_shared<FakeStreamCore>(config, std::move(on_data), std::move(on_error));
    // This records the scripted name even when name() is set to fail. The core keeps the
    // configuration the caller asked for, not the device's default.
    owner_.record_stream(spec_.name, core);
    return std::unique_ptr<platform::InputStream>(std::make_unique<FakeInputStream>(core, spec_));
  }

 private:
  // A reference, so the FakeAudioInput must outlive its devices. Streams hold only the core and
  // don't need the owner.
  FakeAudioInput& owner_;
  FakeDeviceSpec spec_;
};

}  // namespace

void FakeAudioInput::set_devices(std::vector<FakeDeviceSpec> devices) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
}

// The lookup count isn't reset: after two lookups, a new sequence of three names starts at its
// third.
void FakeAudioInput::set_default_sequence(std::vector<std::optional<std::string>> names) {
  std::lock_guard lock(mutex_);
  default_sequence_ = std::move(names);
}

void FakeAudioInput::set_list_error(std::optional<platform::DeviceLookupError> error) {
  std::lock_guard lock(mutex_);
  list_error_ = std::move(error);
}

void FakeAudioInput::set_default_error(std::optional<platform::DeviceLookupError> error) {
  std::lock_guard lock(mutex_);
  default_error_ = std::move(error);
}

// Takes no lock, because its callers already hold mutex_. The device copies the spec, so a later
// set_devices doesn't alter devices already handed out.
std::unique_ptr<platform::InputDevice> FakeAudioInput::make_device(const FakeDeviceSpec& spec) {
  return std::make_unique<FakeInputDevice>(*this, spec);
}

Result<std::vector<std::unique_ptr<platform::InputDevice>>, platform::DeviceLookupError>
FakeAudioInput::input_devices() {
  std::lock_guard lock(mutex_);
  if (list_error_) return std::unexpected(*list_error_);
  std::vector<std::unique_ptr<platform::InputDevice>> out;
  for (const auto& spec : devices_) out.push_back(make_device(spec));
  return out;
}

Result<std::unique_ptr<platform::InputDevice>, platform::DeviceLookupError>
FakeAudioInput::default_input_device() {
  std::lock_guard lock(mutex_);
  // A scripted error returns before the count goes up, so it uses up no entry of the sequence.
  if (default_error_) return std::unexpected(*default_error_);
  // For the names A, B the lookups give A, B, B and so on. The sequence needs at least one entry,
  // as size() - 1 is the last index.
  const std::size_t i = std::min<std::size_t>(default_lookups_, default_sequence_.size() - 1);
  ++default_lookups_;
  const auto& wanted = default_sequence_[i];
  if (!wanted) return std::unique_ptr<platform::InputDevice>();
  for (const auto& spec : devices_) {
    if (spec.name == *wanted) return make_device(spec);
  }
  // A name that matches no listed device gives the same result as no default: a null pointer, not
  // an error.
  return std::unique_ptr<platform::InputDevice>();
}

void FakeAudioInput::record_stream(const std::string& device,
                                   std::shared_ptr<FakeStreamCore> core) {
  std::lock_guard lock(mutex_);
  streams_.push_back(std::move(core));
  stream_devices_.push_back(device);
}

std::vector<std::shared_ptr<FakeStreamCore>> FakeAudioInput::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

std::shared_ptr<FakeStreamCore> FakeAudioInput::latest_stream() const {
  std::lock_guard lock(mutex_);
  return streams_.empty() ? nullptr : streams_.back();
}

int FakeAudioInput::open_streams() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  // closed() locks the core while the owner's mutex is held, so stream callbacks must not call
  // this.
  for (const auto& s : streams_) n += s->closed() ? 0 : 1;
  return n;
}

int FakeAudioInput::default_lookups() const {
  std::lock_guard lock(mutex_);
  return default_lookups_;
}

std::vector<std::string> FakeAudioInput::stream_devices() const {
  std::lock_guard lock(mutex_);
  return stream_devices_;
}

}  // namespace tavrik::testing
