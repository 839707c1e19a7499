#include "platform/linux/pulse/audio_input_linux.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/result.h"
#include "platform/linux/pulse/pulse_connection.h"

namespace tavrik::platform {

namespace {

using linux_audio::ConnectError;
using linux_audio::PulseConnection;
using Clock = std::chrono::steady_clock;

constexpr char kClientName[] = "Tavrik";
// Small fragments: the server's default would hold the first block back for about two seconds.
constexpr std::uint32_t kFragmentMs = 10;

DeviceLookupError lookup_error(const ConnectError& e) {
  return {e.access_denied ? DeviceLookupFailure::AccessDenied : DeviceLookupFailure::Unavailable,
          e.message};
}

struct SourceRecord {
  std::string name;
  std::string description;
  pa_sample_spec spec{};
  bool is_monitor = false;
};

struct SourceQuery {
  std::vector<SourceRecord> sources;
  bool failed = false;
};

void collect_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* query = static_cast<SourceQuery*>(userdata);
  if (eol < 0) query->failed = true;
  if (eol != 0 || info == nullptr) return;
  query->sources.push_back({info->name ? info->name : "",
                            info->description ? info->description : "", info->sample_spec,
                            info->monitor_of_sink != PA_INVALID_INDEX});
}

void collect_default_source(pa_context*, const pa_server_info* info, void* userdata) {
  auto* out = static_cast<std::string*>(userdata);
  if (info != nullptr && info->default_source_name != nullptr) *out = info->default_source_name;
}

Result<std::vector<SourceRecord>, std::string> query_sources(PulseConnection& c,
                                                             const char* only_name) {
  PulseConnection::Lock lock(c);
  SourceQuery query;
  pa_operation* op =
      only_name ? pa_context_get_source_info_by_name(c.context(), only_name, collect_source, &query)
                : pa_context_get_source_info_list(c.context(), collect_source, &query);
  if (!c.wait_operation(op, Clock::now() + linux_audio::kServerTimeout)) {
    return std::unexpected("audio server did not answer");
  }
  if (query.failed) return std::unexpected(c.last_error());
  return std::move(query.sources);
}

// One capture stream with its own connection. The read and state callbacks run on the
// connection's loop thread.
class PulseInputStream final : public InputStream {
 public:
  static Result<std::unique_ptr<PulseInputStream>, std::string> open(const std::string& source,
                                                                     const StreamConfig& config,
                                                                     InputDataCallback on_data,
                                                                     StreamErrorCallback on_error) {
    if (config.format != SampleFormat::F32 && config.format != SampleFormat::I16) {
      return std::unexpected(std::string("sample format ") +
                             std::string(sample_format_name(config.format)) + " not supported");
    }
    pa_sample_spec spec{config.format == SampleFormat::F32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE,
                        config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) return std::unexpected(std::string("invalid sample spec"));
    // Samples nobody reads: the server sends the peak of each block instead, so a source that
    // posts every few milliseconds (a monitor, a low-latency peer's source) costs this process a
    // wake-up per block rather than one per post, and the source stays open all the same.
    const bool short_blocks = config.block_ms == 0;
    if (!short_blocks) {
      spec = {PA_SAMPLE_FLOAT32LE, std::max<std::uint32_t>(1, 1000 / config.block_ms), 1};
    }

    auto connection = PulseConnection::connect(kClientName);
    if (!connection) return std::unexpected(connection.error().message);
    std::unique_ptr<PulseInputStream> s(new PulseInputStream());
    s->connection_ = std::move(*connection);
    s->format_ = short_blocks ? config.format : SampleFormat::F32;
    s->on_data_ = std::move(on_data);
    s->on_error_ = std::move(on_error);

    PulseConnection::Lock lock(*s->connection_);
    pa_context_set_state_callback(s->connection_->context(), on_context_state, s.get());
    s->stream_ = pa_stream_new(s->connection_->context(), "Microphone", &spec, nullptr);
    if (s->stream_ == nullptr) return std::unexpected(s->connection_->last_error());
    pa_stream_set_read_callback(s->stream_, on_read, s.get());
    pa_stream_set_state_callback(s->stream_, on_stream_state, s.get());

    // A recording asks the source for short fragments and a matching latency. A stream with long
    // blocks only batches what it is sent, leaving the source's latency to the other streams.
    const std::uint32_t fragment_ms = short_blocks ? kFragmentMs : config.block_ms;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment_ms * 1000ull, &spec));
    auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED |
        (short_blocks ? PA_STREAM_ADJUST_LATENCY : PA_STREAM_PEAK_DETECT));
    if (pa_stream_connect_record(s->stream_, source.c_str(), &attr, flags) < 0) {
      return std::unexpected(s->connection_->last_error());
    }
    auto deadline = Clock::now() + linux_audio::kServerTimeout;
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(s->stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(s->connection_->last_error());
      if (Clock::now() >= deadline) return std::unexpected(std::string("stream did not open"));
      linux_audio::pause_locked(s->connection_->loop());
    }
    s->ready_ = true;
    return s;
  }

  ~PulseInputStream() override {
    if (connection_ == nullptr) return;
    {
      PulseConnection::Lock lock(*connection_);
      pa_context_set_state_callback(connection_->context(), nullptr, nullptr);
      if (stream_ != nullptr) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
    }
    // Stops the loop thread: no callback runs after this.
    connection_.reset();
  }

  Result<void, std::string> play() override {
    PulseConnection::Lock lock(*connection_);
    pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr);
    if (!connection_->wait_operation(op, Clock::now() + linux_audio::kServerTimeout)) {
      return std::unexpected(std::string("stream did not start: ") + connection_->last_error());
    }
    return {};
  }

 private:
  PulseInputStream() = default;

  static void on_read(pa_stream* stream, size_t, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &data, &bytes) < 0) return;
      if (bytes == 0) return;
      // A hole (data null) carries no samples: nothing to hand on.
      if (data != nullptr) self->deliver(data, bytes);
      pa_stream_drop(stream);
    }
  }

  void deliver(const void* data, size_t bytes) {
    if (format_ == SampleFormat::F32) {
      on_data_(std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float)));
    } else {
      on_data_(std::span<const std::int16_t>(static_cast<const std::int16_t*>(data),
                                             bytes / sizeof(std::int16_t)));
    }
  }

  static void on_stream_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (self->ready_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
      self->report(std::string("stream ended: ") + self->connection_->last_error());
    }
  }

  static void on_context_state(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    if (self->ready_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      self->report(std::string("connection lost: ") + pa_strerror(pa_context_errno(context)));
    }
  }

  // The server may tell of one loss through both the stream and the context.
  void report(const std::string& message) {
    if (reported_.exchange(true)) return;
    on_error_(message);
  }

  std::unique_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  SampleFormat format_ = SampleFormat::F32;
  InputDataCallback on_data_;
  StreamErrorCallback on_error_;
  bool ready_ = false;
  std::atomic<bool> reported_{false};
};

class PulseInputDevice final : public InputDevice {
 public:
  explicit PulseInputDevice(SourceRecord record) : record_(std::move(record)) {}

  Result<std::string, std::string> name() const override { return record_.name; }
  std::string description() const override { return record_.description; }

  // Read afresh from the server: a source that went away since the listing fails here.
  Result<StreamConfig, std::string> default_input_config() const override {
    auto connection = PulseConnection::connect(kClientName);
    if (!connection) return std::unexpected(connection.error().message);
    auto sources = TRY(query_sources(**connection, record_.name.c_str()));
    if (sources.empty()) return std::unexpected(std::string("no such source"));
    const pa_sample_spec& spec = sources.front().spec;
    // The server converts any source format; float at the source's own rate and channel count
    // keeps the device's layout without a second conversion on our side.
    return StreamConfig{spec.rate, spec.channels, SampleFormat::F32};
  }

  Result<std::unique_ptr<InputStream>, std::string> build_input_stream(
      const StreamConfig& config, InputDataCallback on_data,
      StreamErrorCallback on_error) override {
    auto stream =
        TRY(PulseInputStream::open(record_.name, config, std::move(on_data), std::move(on_error)));
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  SourceRecord record_;
};

class PulseAudioInput final : public AudioInput {
 public:
  Result<std::vector<std::unique_ptr<InputDevice>>, DeviceLookupError> input_devices() override {
    auto connection = PulseConnection::connect(kClientName);
    if (!connection) return std::unexpected(lookup_error(connection.error()));
    auto sources = query_sources(**connection, nullptr);
    if (!sources)
      return std::unexpected(DeviceLookupError{DeviceLookupFailure::Unavailable, sources.error()});
    std::vector<std::unique_ptr<InputDevice>> devices;
    for (auto& source : *sources) {
      // A monitor of an output is not a microphone.
      if (source.is_monitor) continue;
      devices.push_back(std::make_unique<PulseInputDevice>(std::move(source)));
    }
    return devices;
  }

  Result<std::unique_ptr<InputDevice>, DeviceLookupError> default_input_device() override {
    auto connection = PulseConnection::connect(kClientName);
    if (!connection) return std::unexpected(lookup_error(connection.error()));
    std::string default_name;
    {
      PulseConnection::Lock lock(**connection);
      pa_operation* op = pa_context_get_server_info((*connection)->context(),
                                                    collect_default_source, &default_name);
      if (!(*connection)->wait_operation(op, Clock::now() + linux_audio::kServerTimeout)) {
        return std::unexpected(
            DeviceLookupError{DeviceLookupFailure::Unavailable, "audio server did not answer"});
      }
    }
    if (default_name.empty()) return std::unique_ptr<InputDevice>();
    auto sources = query_sources(**connection, default_name.c_str());
    // The server names a default source that no longer exists: there is no default device.
    if (!sources || sources->empty()) return std::unique_ptr<InputDevice>();
    // Without a microphone the server makes the monitor of an output the default source;
    // recording it would send whatever the desktop plays.
    if (sources->front().is_monitor) return std::unique_ptr<InputDevice>();
    return std::unique_ptr<InputDevice>(
        std::make_unique<PulseInputDevice>(std::move(sources->front())));
  }
};

}  // namespace

std::shared_ptr<AudioInput> make_pulse_audio_input() { return std::make_shared<PulseAudioInput>(); }

}  // namespace tavrik::platform
