/*
 * Wraps the WebRTC audio processing module behind one interface for two library APIs, chosen at
 * build time by `TAVRIK_WEBRTC_APM_1`. Each branch defines its own `Impl` and `create`, which
 * switch on the same three stages; the code after the `#endif` is shared. A processor is meant to
 * be created once and fed consecutive frames, because the module adapts to the signal as it goes.
 */
#include "audio/voice_processor.h"

#include <fmt/format.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Debian 12 ships the library's 0.3 API, Debian 13 only its 1.x API (TAVRIK_WEBRTC_APM_1).
#if TAVRIK_WEBRTC_APM_1
#include <modules/audio_processing/include/audio_processing.h>
#else
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#endif

#include "base/result.h"
#pragma GCC diagnostic pop

namespace tavrik {
namespace {

// The module works on 10 ms at a time, so 16000 / 100 gives the 160 samples of
// `kProcessingFrameSamples`. A change to one needs a change to the other and to the text in
// `describe`.
constexpr int kRate = 16000;

// Serves set-up errors in the 0.3 branch and frame errors in both. Codes not listed keep their
// number in the text.
std::string apm_error_text(int code) {
  switch (code) {
    case webrtc::AudioProcessing::kUnspecifiedError:
      return "unspecified error";
    case webrtc::AudioProcessing::kCreationFailedError:
      return "creation failed";
    case webrtc::AudioProcessing::kBadSampleRateError:
      return "bad sample rate";
    case webrtc::AudioProcessing::kBadDataLengthError:
      return "bad data length";
    case webrtc::AudioProcessing::kBadNumberChannelsError:
      return "bad number of channels";
    case webrtc::AudioProcessing::kBadParameterError:
      return "bad parameter";
    case webrtc::AudioProcessing::kNullPointerError:
      return "null pointer";
    default:
      return fmt::format("error {}", code);
  }
}

}  // namespace

#if TAVRIK_WEBRTC_APM_1

// The 1.x API hands out a reference-counted module, hence `scoped_refptr`.
struct VoiceProcessor::Impl {
  rtc::scoped_refptr<webrtc::AudioProcessing> apm;
};

Result<VoiceProcessor, std::string> VoiceProcessor::create() {
  rtc::scoped_refptr<webrtc::AudioProcessing> apm = webrtc::AudioProcessingBuilder().Create();
  if (!apm) return std::unexpected("cannot create the audio processing module");
  using Config = webrtc::AudioProcessing::Config;
  Config config;
  config.high_pass_filter.enabled = true;
  config.noise_suppression.enabled = true;
  config.noise_suppression.level = Config::NoiseSuppression::kLow;
  // The same adaptive digital controller as the 0.3 API's, with the analog stage off.
  config.gain_controller1.enabled = true;
  config.gain_controller1.mode = Config::GainController1::kAdaptiveDigital;
  config.gain_controller1.analog_gain_controller.enabled = false;
  // The settings take effect together in this call, which returns no status, so no set-up error
  // can be reported from here.
  apm->ApplyConfig(config);
  auto impl = std::make_unique<Impl>();
  impl->apm = std::move(apm);
  return VoiceProcessor(std::move(impl));
}

#else

// Here the module has a single owner instead of a reference count.
struct VoiceProcessor::Impl {
  std::unique_ptr<webrtc::AudioProcessing> apm;
};

Result<VoiceProcessor, std::string> VoiceProcessor::create() {
  webrtc::Config config;
  // The experimental AGC is analog-first; off leaves the adaptive digital controller alone.
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  if (!apm) return std::unexpected("cannot create the audio processing module");

  // Puts the name of the step before the error, for example "gain mode: bad parameter".
  const auto check = [](int code, const char* what) -> Result<void, std::string> {
    if (code != webrtc::AudioProcessing::kNoError) {
      return std::unexpected(fmt::format("{}: {}", what, apm_error_text(code)));
    }
    return {};
  };
  // Building the array runs all five calls in order before any result is looked at. The loop then
  // returns the first failure, and `apm` frees the module on that return.
  Result<void, std::string> steps[] = {
      check(apm->high_pass_filter()->Enable(true), "high-pass filter"),
      check(apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kLow),
            "noise suppression level"),
      check(apm->noise_suppression()->Enable(true), "noise suppression"),
      check(apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital), "gain mode"),
      check(apm->gain_control()->Enable(true), "gain control"),
  };
  for (auto& step : steps) TRY(std::move(step));
  auto impl = std::make_unique<Impl>();
  impl->apm = std::move(apm);
  return VoiceProcessor(std::move(impl));
}

#endif

VoiceProcessor::VoiceProcessor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header, because deleting through the `unique_ptr` needs the
// complete `Impl`. A moved-from processor has no module and must not be given frames.
VoiceProcessor::VoiceProcessor(VoiceProcessor&&) noexcept = default;
VoiceProcessor& VoiceProcessor::operator=(VoiceProcessor&&) noexcept = default;
VoiceProcessor::~VoiceProcessor() = default;

Result<void, std::string> VoiceProcessor::process_frame(
    std::span<const float, kProcessingFrameSamples> input,
    std::span<float, kProcessingFrameSamples> output) {
  // The module takes one pointer per channel, so mono needs arrays of one. Passing the same format
  // for both sides asks for no rate or channel conversion.
  const float* src[] = {input.data()};
  float* dst[] = {output.data()};
  const webrtc::StreamConfig mono(kRate, 1);
  const int code = impl_->apm->ProcessStream(src, mono, mono, dst);
  if (code != webrtc::AudioProcessing::kNoError) return std::unexpected(apm_error_text(code));
  return {};
}

std::string VoiceProcessor::describe() {
  return "Audio processing: high-pass filter, noise suppression (low), adaptive digital gain "
         "control at 16000 Hz mono, frames of 160 samples (10 ms)";
}

}  // namespace tavrik
