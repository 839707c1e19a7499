#pragma once
// Microphone failures of a recording and the "recording-error" code each one is reported with.
// The one place where audio-layer outcomes become the codes the page translates.
#include <cstdint>
#include <string_view>

namespace tavrik {

enum class CaptureFailure : std::uint8_t {
  NoDevice,           // no input device after every attempt
  ConfigUnreadable,   // the device's default configuration could not be read
  UnsupportedFormat,  // sample type not I16/U16/F32, or a rate or channel count of 0
  AccessDenied,       // the audio server refused this client
  BuildFailed,        // the stream could not be built
  StartFailed,        // the stream could not be started
  Unresponsive,       // no block within 100 ms, three streams in a row
  StreamError,        // the open stream failed (device unplugged, server gone)
};

struct CaptureFailureInfo {
  std::string_view code;
  bool resets_after_error;  // followed by the 3 s return to Idle
};

constexpr CaptureFailureInfo capture_failure_info(CaptureFailure failure) {
  switch (failure) {
    case CaptureFailure::NoDevice:
      return {"mic_not_found", false};
    case CaptureFailure::ConfigUnreadable:
      return {"mic_config_error", false};
    case CaptureFailure::UnsupportedFormat:
      return {"audio_format_unsupported", true};
    case CaptureFailure::AccessDenied:
    case CaptureFailure::BuildFailed:
      return {"mic_access_denied", true};
    case CaptureFailure::StartFailed:
      return {"mic_start_failed", true};
    case CaptureFailure::Unresponsive:
      return {"mic_unresponsive", false};
    case CaptureFailure::StreamError:
      return {"mic_disconnected", true};
  }
  return {"internal_error", false};
}

}  // namespace tavrik
