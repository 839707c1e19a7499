#pragma once
// Spoken audio made at test time with espeak-ng and sox, and a reader for the WAV files they make.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavrik::testing {

// Whether `tool` can be found on PATH.
bool have_tool(std::string_view tool);

// Runs a program with these arguments (no shell between), standard output discarded; returns its
// exit status, or -1 when it could not be started or did not exit normally.
int run_tool(const std::vector<std::string>& argv);

struct SpeechScript {
  std::vector<std::string> sentences;  // spoken in French, in this order
  double pause_secs = 0.0;             // silence between two sentences
  double pad_secs = 1.0;               // silence before the first and after the last
};

// A 16-bit PCM WAV file at `rate` Hz with `channels` identical channels.
Result<void, std::string> write_speech_wav(const std::filesystem::path& out,
                                           const SpeechScript& script, std::uint32_t rate,
                                           std::uint32_t channels);

// The same speech as 16 kHz mono float samples.
Result<std::vector<float>, std::string> speech_samples_16k(const SpeechScript& script);

struct WavAudio {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::vector<float> mono;  // channels averaged, scaled to [-1, 1]
};

// Reads a 16-bit PCM WAV file.
Result<WavAudio, std::string> read_wav(const std::filesystem::path& path);

}  // namespace tavrik::testing
