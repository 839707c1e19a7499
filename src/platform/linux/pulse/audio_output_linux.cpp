/*
 * Plays float samples on PulseAudio sinks and reports when the server's default sink changes.
 * Opening an output looks up the sinks over a short-lived connection, then opens a stream with a
 * connection of its own, which the caller feeds with write and finishes with drain. A watch keeps
 * a separate connection whose loop thread compares default sink names. Each Lock taken here ends
 * before the connection it locks is destroyed.
 */
#include "platform/linux/pulse/audio_output_linux.h"

#include <algorithm>
#include <vector>

#include "base/result.h"
#include "platform/linux/pulse/pulse_connection.h"

namespace tavrik::platform {

namespace {

using linux_audio::PulseConnection;
using Clock = std::chrono::steady_clock;

constexpr char kClientName[] = "Tavrik";

struct SinkRecord {
  std::string name;
  pa_sample_spec spec{};
};

struct SinkQuery {
  std::vector<SinkRecord> sinks;
  bool failed = false;
};

// Runs once per sink with eol 0, then a last time with a non-zero eol and no sink. The name is
// copied because info is valid only during the call.
void collect_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* query = static_cast<SinkQuery*>(userdata);
  if (eol < 0) query->failed = true;
  if (eol != 0 || info == nullptr) return;
  query->sinks.push_back({info->name ? info->name : "", info->sample_spec});
}

void collect_default_sink(pa_context*, const pa_server_info* info, void* userdata) {
  auto* out = static_cast<std::string*>(userdata);
  if (info != nullptr && info->default_sink_name != nullptr) *out = info->default_sink_name;
}

// The caller holds the Lock, which wait_operation releases between polls so the answer can arrive.
// Gives an empty name when the server has no default sink or does not answer in time; a timed-out
// request is cancelled, so the callback cannot write to the local name later.
std::string default_sink_name(PulseConnection& c) {
  std::string name;
  pa_operation* op = pa_context_get_server_info(c.context(), collect_default_sink, &name);
  c.wait_operation(op, Clock::now() + linux_audio::kServerTimeout);
  return name;
}

class PulseOutputStream final : public OutputStream {
 public:
  static Result<std::unique_ptr<PulseOutputStream>, std::string> open(const SinkRecord& sink) {
    auto connection = PulseConnection::connect(kClientName);
    if (!connection) return std::unexpected(connection.error().message);
    std::unique_ptr<PulseOutputStream> s(new PulseOutputStream());
    s->connection_ = std::move(*connection);
    s->sink_ = sink.name;
    // Keeps the sink's rate and channel count but fixes the samples to 32-bit float; the server
    // converts if the sink uses another format. For a 48000 Hz stereo sink a frame is 2 * 4 = 8
    // bytes.
    s->spec_ = {PA_SAMPLE_FLOAT32LE, sink.spec.rate, sink.spec.channels};
    if (!pa_sample_spec_valid(&s->spec_)) return std::unexpected(std::string("invalid format"));

    // Declared after s, so an error return below unlocks the loop before the destructor of s takes
    // the lock and stops the thread.
    PulseConnection::Lock lock(*s->connection_);
    s->stream_ = pa_stream_new(s->connection_->context(), "Notification", &s->spec_, nullptr);
    if (s->stream_ == nullptr) return std::unexpected(s->connection_->last_error());
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_playback(s->stream_, sink.name.c_str(), nullptr, flags, nullptr,
                                   nullptr) < 0) {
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
    return s;
  }

  ~PulseOutputStream() override {
    if (connection_ == nullptr) return;
    {
      PulseConnection::Lock lock(*connection_);
      if (stream_ != nullptr) {
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
    }
    // Outside the Lock scope: this stops and frees the loop, which must be unlocked by then.
    connection_.reset();
  }

  std::uint32_t sample_rate() const override { return spec_.rate; }
  std::uint16_t channels() const override { return spec_.channels; }
  std::string device_name() const override { return sink_; }

  // Returns once the samples are handed to the stream's buffer, not once they are heard; drain
  // waits for that. The samples must make up whole interleaved frames. The deadline is checked
  // only while there is no room, and samples accepted before a failure are not taken back.
  Result<void, std::string> write(std::span<const float> samples,
                                  Clock::time_point deadline) override {
    PulseConnection::Lock lock(*connection_);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
    std::size_t left = samples.size_bytes();
    const std::size_t frame = pa_frame_size(&spec_);
    while (left > 0) {
      if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        return std::unexpected(std::string("stream ended: ") + connection_->last_error());
      }
      std::size_t room = pa_stream_writable_size(stream_);
      room -= room % frame;
      if (room == 0 || room == static_cast<std::size_t>(-1)) {
        if (Clock::now() >= deadline) return std::unexpected(std::string("output stalled"));
        linux_audio::pause_locked(connection_->loop());
        continue;
      }
      // With 4096 bytes of room and 10000 left, this round writes 4096 and leaves 5904 for later
      // rounds. The null free callback makes PulseAudio copy the data, so the samples need not
      // outlive the call.
      std::size_t n = std::min(room, left);
      if (pa_stream_write(stream_, bytes, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        return std::unexpected(connection_->last_error());
      }
      bytes += n;
      left -= n;
    }
    return {};
  }

  Result<void, std::string> drain(Clock::time_point deadline) override {
    PulseConnection::Lock lock(*connection_);
    pa_operation* op = pa_stream_drain(stream_, nullptr, nullptr);
    if (op == nullptr) return std::unexpected(connection_->last_error());
    if (!connection_->wait_operation(op, deadline)) {
      return std::unexpected(std::string("output did not finish playing"));
    }
    return {};
  }

 private:
  PulseOutputStream() = default;
  std::unique_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{};
  std::string sink_;
};

// Keeps the watching connection; the subscribe callback runs on its loop thread.
class PulseOutputWatch final : public OutputWatch {
 public:
  PulseOutputWatch(std::unique_ptr<PulseConnection> c, std::function<void()> on_change,
                   std::string current)
      : connection_(std::move(c)), on_change_(std::move(on_change)), current_(std::move(current)) {}

  ~PulseOutputWatch() override {
    {
      PulseConnection::Lock lock(*connection_);
      pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    }
    // Ends the loop thread, so on_change_ cannot run after destruction. For the same reason
    // on_change_ must not destroy the watch: the loop thread cannot stop itself.
    connection_.reset();
  }

  // The caller holds the Lock. The callback gets a raw this, which the destructor withdraws before
  // the members go.
  void subscribe() {
    pa_context_set_subscribe_callback(connection_->context(), on_event, this);
    pa_operation* op =
        pa_context_subscribe(connection_->context(),
                             static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                                 PA_SUBSCRIPTION_MASK_SINK),
                             nullptr, nullptr);
    ok_ = connection_->wait_operation(op, Clock::now() + linux_audio::kServerTimeout);
  }
  bool ok() const { return ok_; }
  PulseConnection& connection() { return *connection_; }

 private:
  static void on_event(pa_context* context, pa_subscription_event_type_t, std::uint32_t,
                       void* userdata) {
    // Any server or sink event may carry a new default sink: ask which one it is now.
    pa_operation* op = pa_context_get_server_info(context, on_server_info, userdata);
    // Dropping the reference does not cancel the request. Waiting for it here would block the very
    // thread that delivers the answer.
    if (op != nullptr) pa_operation_unref(op);
  }

  static void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseOutputWatch*>(userdata);
    if (info == nullptr) return;
    std::string now = info->default_sink_name ? info->default_sink_name : "";
    // Events such as a volume change leave the default alone and stop here. Losing the default
    // counts as a change: going from one sink to none and back calls on_change_ twice.
    if (now == self->current_) return;
    self->current_ = now;
    self->on_change_();
  }

  std::unique_ptr<PulseConnection> connection_;
  std::function<void()> on_change_;
  std::string current_;  // touched only on the loop thread once subscribed
  bool ok_ = false;
};

class PulseAudioOutput final : public AudioOutput {
 public:
  Result<std::unique_ptr<OutputStream>, std::string> open_default_output() override {
    auto connection = PulseConnection::connect(kClientName);
    if (!connection) return std::unexpected(connection.error().message);
    std::string default_name;
    SinkQuery query;
    {
      PulseConnection::Lock lock(**connection);
      default_name = default_sink_name(**connection);
      pa_operation* op =
          pa_context_get_sink_info_list((*connection)->context(), collect_sink, &query);
      if (!(*connection)->wait_operation(op, Clock::now() + linux_audio::kServerTimeout)) {
        return std::unexpected(std::string("audio server did not answer"));
      }
    }
    connection->reset();
    auto is_default = [&](const SinkRecord& s) { return s.name == default_name; };
    auto it = std::find_if(query.sinks.begin(), query.sinks.end(), is_default);
    if (default_name.empty() || it == query.sinks.end()) {
      return std::unexpected(std::string("no default output device"));
    }
    // The default sink goes first, then the others in the order the server listed them. With sinks
    // A, B, C and default B the tries are B, A, C; if all fail, the caller gets the error from B.
    auto first = PulseOutputStream::open(*it);
    if (first) return std::unique_ptr<OutputStream>(std::move(*first));
    for (const auto& sink : query.sinks) {
      if (is_default(sink)) continue;
      if (auto other = PulseOutputStream::open(sink)) {
        return std::unique_ptr<OutputStream>(std::move(*other));
      }
    }
    return std::unexpected(first.error());
  }

  Result<std::unique_ptr<OutputWatch>, std::string> watch_default_output(
      std::function<void()> on_change) override {
    auto connection = PulseConnection::connect(kClientName);
    if (!connection) return std::unexpected(connection.error().message);
    std::string current;
    {
      PulseConnection::Lock lock(**connection);
      current = default_sink_name(**connection);
    }
    auto watch = std::make_unique<PulseOutputWatch>(std::move(*connection), std::move(on_change),
                                                    std::move(current));
    {
      // This Lock must end before the check below: a failed subscription destroys the watch, whose
      // destructor takes the lock and frees the loop.
      PulseConnection::Lock lock(watch->connection());
      watch->subscribe();
    }
    if (!watch->ok()) return std::unexpected(std::string("cannot subscribe to server events"));
    return std::unique_ptr<OutputWatch>(std::move(watch));
  }
};

}  // namespace

std::shared_ptr<AudioOutput> make_pulse_audio_output() {
  return std::make_shared<PulseAudioOutput>();
}

}  // namespace tavrik::platform
