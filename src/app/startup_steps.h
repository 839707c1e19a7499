#pragma once
// Steps of start-up (app/run.h): tidying the application folder, the window-event hook and
// building a value on a thread with a large stack.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "platform/shell.h"

namespace tavrik {

// Stack of the thread that builds the application context: reserved, not committed.
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Clears what a killed process leaves in the application folder: an interrupted update (undone),
// update staging folders and the temporaries of the own files' writes (own_files.h). Runs before
// anything of this process writes there, and only in the process that holds the single-instance
// guard: another one's installation may be under way. Off the main thread.
void tidy_app_folder(const std::filesystem::path& folder);

// The window-event hook: a close request on "settings" (or "history") hides that window and
// cancels the close, so its page lives as long as the process. Main thread.
platform::WindowEventOutcome on_window_event(platform::Shell& shell, std::string_view window_label,
                                             platform::WindowEvent event);

// How a job on the start-up thread ended.
enum class ThreadJobError {
  CreateFailed,  // the thread could not be started; `message` carries the system's error
  JobFailed,     // the job threw; `message` says what happened
};
struct ThreadJobFailure {
  ThreadJobError kind;
  std::string message;
};

// Runs job on a new thread with a stack of stack_bytes and waits for it, without a time limit.
// Used to build the application context, whose construction is deep. The calling thread does
// nothing meanwhile.
Result<void, ThreadJobFailure> run_on_big_stack(std::size_t stack_bytes,
                                                const std::function<void()>& job);

// Ends start-up: `message` on standard error, then exit with `status`.
[[noreturn]] void stop_start_up(const std::string& message, int status);

// Ends start-up when the application context could not be built on its thread: status 101, with
// the reason.
[[noreturn]] void stop_for_context_failure(const ThreadJobFailure& failure);

// The same for a job with a result.
template <class T, class Fn>
Result<T, ThreadJobFailure> build_on_big_stack(std::size_t stack_bytes, Fn&& build) {
  std::optional<T> value;
  TRY(run_on_big_stack(stack_bytes, [&] { value.emplace(std::forward<Fn>(build)()); }));
  return std::move(*value);
}

}  // namespace tavrik
