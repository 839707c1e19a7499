#pragma once
// One connection to the audio server with its own threaded main loop: the loop's thread runs
// every callback of the streams built on it. RAII over pa_threaded_mainloop and pa_context.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"

namespace tavrik::platform::linux_audio {

struct ConnectError {
  bool access_denied = false;  // the server turned this client away (not: no server there)
  std::string message;
};

class PulseConnection {
 public:
  // Connects and waits until the context is ready (or failed, or the time-out passed).
  static Result<std::unique_ptr<PulseConnection>, ConnectError> connect(const char* client_name);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  std::string last_error() const;

  // Waits for op to finish with the loop locked by the caller, polling so that a stalled server
  // cannot hang the caller past deadline. Unrefs op. False on time-out (op cancelled).
  bool wait_operation(pa_operation* op, std::chrono::steady_clock::time_point deadline);

  // Lock guard for the loop; every pa_* call from outside the loop thread needs it.
  class Lock {
   public:
    explicit Lock(const PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

 private:
  PulseConnection() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

// Polls the locked loop: unlocks for a few milliseconds so the loop thread can make progress.
void pause_locked(pa_threaded_mainloop* loop);

inline constexpr std::chrono::seconds kServerTimeout{5};

}  // namespace tavrik::platform::linux_audio
