/*
 * Opens and closes a PulseAudio connection and puts a time limit on waits for the server. connect
 * starts the loop thread and polls the context until it is ready; wait_operation polls a single
 * request the same way. Both sleep through pause_locked, which gives the loop thread its turn.
 */
#include "platform/linux/pulse/pulse_connection.h"

#include <thread>

#include "base/result.h"

namespace tavrik::platform::linux_audio {

namespace {

void signal_loop(pa_context*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

// Only an answer of the server that turns this client away is a refusal. A socket that nobody
// listens on (no server, or one that crashed) means there is no audio device at all.
ConnectError connect_error(int err) {
  const bool denied =
      err == PA_ERR_ACCESS || err == PA_ERR_AUTHKEY || err == PA_ERR_CONNECTIONTERMINATED;
  return ConnectError{denied, pa_strerror(err)};
}

}  // namespace

// The state may change while the lock is free, so callers must read it again after each return.
void pause_locked(pa_threaded_mainloop* loop) {
  pa_threaded_mainloop_unlock(loop);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  pa_threaded_mainloop_lock(loop);
}

Result<std::unique_ptr<PulseConnection>, ConnectError> PulseConnection::connect(
    const char* client_name) {
  std::unique_ptr<PulseConnection> c(new PulseConnection());
  c->loop_ = pa_threaded_mainloop_new();
  if (c->loop_ == nullptr) return std::unexpected(ConnectError{false, "cannot create main loop"});
  c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), client_name);
  if (c->context_ == nullptr) return std::unexpected(ConnectError{false, "cannot create context"});
  pa_context_set_state_callback(c->context_, signal_loop, c->loop_);
  // The loop thread is not running yet, so the calls up to here need no lock.
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(connect_error(pa_context_errno(c->context_)));
  }
  if (pa_threaded_mainloop_start(c->loop_) < 0) {
    return std::unexpected(ConnectError{false, "cannot start main loop"});
  }
  c->started_ = true;

  // Declared after c, so an error return unlocks the loop before the destructor of c stops its
  // thread.
  Lock lock(*c);
  auto deadline = std::chrono::steady_clock::now() + kServerTimeout;
  for (;;) {
    pa_context_state_t state = pa_context_get_state(c->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      return std::unexpected(connect_error(pa_context_errno(c->context_)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(ConnectError{false, "audio server did not answer"});
    }
    pause_locked(c->loop_);
  }
  return c;
}

// Also cleans up after a connect that failed halfway: without a running thread there is nothing to
// lock or stop. The context goes before the loop whose API it uses.
PulseConnection::~PulseConnection() {
  if (context_ != nullptr) {
    if (started_) pa_threaded_mainloop_lock(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    if (started_) pa_threaded_mainloop_unlock(loop_);
  }
  if (loop_ != nullptr) {
    // Stopping waits for the loop thread to end, so the lock must be free by now.
    if (started_) pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

std::string PulseConnection::last_error() const { return pa_strerror(pa_context_errno(context_)); }

bool PulseConnection::wait_operation(pa_operation* op,
                                     std::chrono::steady_clock::time_point deadline) {
  if (op == nullptr) return false;
  bool done = true;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    if (std::chrono::steady_clock::now() >= deadline ||
        !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      // Keeps the callback from running later, when the locals its userdata points to may be gone.
      pa_operation_cancel(op);
      done = false;
      break;
    }
    pause_locked(loop_);
  }
  // A lost connection makes the library cancel its operations, which can end the loop above with
  // done still true.
  if (pa_operation_get_state(op) == PA_OPERATION_CANCELLED) done = false;
  pa_operation_unref(op);
  return done;
}

}  // namespace tavrik::platform::linux_audio
