#pragma once
// Warm capture: an input stream kept open on the microphone between recordings, on a thread of
// the runtime. Its samples are discarded. Recordings always open their own stream besides it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "infra/async_runtime.h"
#include "infra/guarded.h"
#include "platform/audio_input.h"
#include "platform/clock.h"

namespace tavrik {

// Length of the blocks the warm stream asks for: its samples are thrown away, so the only cost
// that matters is how often it wakes up.
inline constexpr std::uint32_t kWarmCaptureBlockMs = 500;

class WarmCaptureHandle {
 public:
  WarmCaptureHandle(WarmCaptureHandle&&) noexcept = default;
  WarmCaptureHandle& operator=(WarmCaptureHandle&& other) noexcept;
  // Dropping a handle only asks its thread to stop; the thread ends on its own (and the runtime
  // joins it at exit).
  ~WarmCaptureHandle();

  // Asks the thread to stop and waits for it once it has opened its device (at most one 100 ms
  // look at the flag plus the stream close). While the thread is still opening the device it is
  // not waited for: it sees the flag as soon as the device is open, closes it and ends by itself.
  // Never call it on the main thread.
  void stop() &&;

 private:
  struct Shared;
  friend WarmCaptureHandle start_warm_capture(AsyncRuntime& runtime, platform::AudioInput& input,
                                              platform::Clock& clock, std::string microphone_id);
  explicit WarmCaptureHandle(std::shared_ptr<Shared> shared);
  void release();

  std::shared_ptr<Shared> shared_;
};

// The one warm-capture thread, when warm capture is on.
using WarmCaptureSlot = Guarded<std::optional<WarmCaptureHandle>>;

// Starts the warm-capture thread for the device named microphone_id (empty: the default input
// device) and returns at once; the thread opens the device on its own and looks at its stop flag
// every 100 ms of `clock`. `input` and `clock` outlive the thread.
WarmCaptureHandle start_warm_capture(AsyncRuntime& runtime, platform::AudioInput& input,
                                     platform::Clock& clock, std::string microphone_id);

}  // namespace tavrik
