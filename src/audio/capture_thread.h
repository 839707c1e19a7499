#pragma once
// The microphone capture of one recording: a thread that opens the chosen (or default) input
// device, makes sure its stream delivers blocks, and keeps it open while the phase is Recording or
// Stopping. Blocks are handed to process_input_block on the audio layer's stream thread. Every
// microphone failure sets the phase to Error and emits "recording-error" with its code.
//
// Each recording carries a generation number (AppState::recording_generation at its start). A
// capture whose generation is no longer current closes its stream, feeds no session and never
// touches the phase, so a late callback of an earlier recording cannot disturb a newer one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture_errors.h"
#include "audio/recording_session.h"
#include "core/app_handle.h"
#include "platform/audio_input.h"

namespace tavrik {

// How long a microphone may take to deliver its first block, across the (up to three) streams
// started for it, before it counts as unresponsive. A Bluetooth headset switching profile, or a
// source fed through a remap of an idle sink, starts delivering only after about two seconds
// (measured: 2.0 s for the remap, 0.8 to 1.8 s for a plain recorder on it); half of that again is
// kept as a margin for a busy machine.
inline constexpr std::chrono::milliseconds kFirstBlockWait{3000};
// How often the capture thread looks for that first block.
inline constexpr std::chrono::milliseconds kFirstBlockPoll{5};

// Starts the 3 s return from Error to Idle (the recording controller's spawn_error_reset).
using ErrorResetSpawner = std::function<void(const AppHandle& app)>;

struct CaptureRequest {
  AppHandle app;
  std::shared_ptr<SessionSlot> session_slot;
  // Empty means the default input device.
  std::string microphone_id;
  std::uint64_t generation = 0;
  ErrorResetSpawner spawn_error_reset;
};

// Body of the capture thread; returns when the recording has left Recording/Stopping, when a
// newer recording has started, when `stop` is requested (exit), or after a failure (reported
// through the phase and the event). Its pauses are taken on the services' clock.
void run_capture_thread(CaptureRequest request, std::stop_token stop = {});

// Starts run_capture_thread on a thread of the runtime, which stops and joins it at exit. A thread
// that cannot be created is reported as "mic_start_failed".
void spawn_capture_thread(CaptureRequest request);

// Shared by the capture thread and the data callbacks of the streams it starts.
struct StreamStartupProbe {
  std::atomic<bool> callback_seen{false};
};

// Marks that a stream delivered a block (the empty block included).
void observe_block(StreamStartupProbe& probe);

// State of the data callback of one stream; a new one for every start attempt. Its buffers are
// reserved for blocks of up to 100 ms when the stream is built, so that no block allocates.
struct CaptureCallbackContext {
  AppHandle app;
  std::vector<float> mono_buffer;
  std::vector<float> converted;  // a 16-bit block as floats
  // One 10 ms block (sized by reserve_block_buffers), of which the first gathered_samples have
  // arrived.
  std::vector<float> gathered;
  std::size_t gathered_samples = 0;
  std::shared_ptr<SessionSlot> session_slot;
  std::shared_ptr<StreamStartupProbe> probe;
  std::uint32_t sample_rate = 0;
  std::uint32_t callback_count = 0;
  std::uint16_t channels = 0;
  std::uint64_t generation = 0;
};

// The data callback for every captured format: converts the block to f32 (x * 2^-15 for I16,
// (x - 32768) * 2^-15 for U16, F32 unchanged), observes it, and processes it in blocks of 10 ms
// (sample_rate / 100 frames) whatever the size of the pieces the layer hands over. An empty block
// is processed as it comes.
void on_input_block(CaptureCallbackContext& context, const platform::InputBlock& block);

// Frames in one processed block: 10 ms of the stream, at least one.
std::size_t capture_block_frames(std::uint32_t sample_rate);

// Reserves the buffers of a context for blocks of up to 100 ms of this stream.
void reserve_block_buffers(CaptureCallbackContext& context);

// Conversions used by on_input_block.
void convert_i16(std::span<const std::int16_t> in, std::vector<float>& out);
void convert_u16(std::span<const std::uint16_t> in, std::vector<float>& out);

}  // namespace tavrik
