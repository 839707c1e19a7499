#pragma once
// What the capture callback does with every device block during a recording: mono mix, conversion
// to 16 kHz, optional voice processing in 10 ms frames, the raw sample count and the encoder queue,
// and the level meter every third block. Runs on the audio layer's stream thread, and allocates
// nothing once the buffers of the stream and the session have grown to the blocks' size.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/recording_session.h"
#include "core/app_handle.h"
#include "core/app_state.h"

namespace tavrik {

// Every third block that passes the phase guard emits "audio-level".
inline constexpr std::uint32_t kLevelEveryBlocks = 3;

// Mean of each frame of `channels` interleaved samples (a shorter last frame is divided by
// `channels` too). With 0 or 1 channels the block itself is returned; otherwise the result lives
// in mono_buffer, which is reused from block to block.
std::span<const float> mix_to_mono(std::span<const float> block, std::uint16_t channels,
                                   std::vector<float>& mono_buffer);

// The fallback when no resampler could be built: linear interpolation from sample_rate to 16 kHz,
// starting afresh at every block, appended to `out`. Fewer than 2 samples give nothing.
void linear_resample(std::span<const float> mono, std::uint32_t sample_rate,
                     std::vector<float>& out);

// Root mean square in 32-bit floats; 0 for an empty block.
float block_level(std::span<const float> mono);

// Voice processing of one block: fills the accumulator and runs every whole 160-sample frame,
// appending the output to `out` and leaving fewer than 160 samples behind. A frame the processor
// refuses passes unprocessed, with "AGC2 process error: {}, passing through" on standard error.
void process_frames(std::vector<float>& frame_accumulator, VoiceProcessor& processor,
                    std::span<const float> block, std::vector<float>& out);

// Whole handling of one block. `generation` is the recording the calling stream belongs to: a
// session of another generation is left alone, as if the slot were empty. A block claiming 0 Hz or
// 0 channels is refused outright (not processed, not counted).
void process_input_block(std::span<const float> block, std::uint16_t channels,
                         std::uint32_t sample_rate, std::vector<float>& mono_buffer,
                         std::uint32_t& callback_count, std::uint64_t generation, AppState& state,
                         SessionSlot& session_slot, const AppHandle& app);

}  // namespace tavrik
