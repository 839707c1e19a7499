/*
 * These steps of start-up share no state; each works on its arguments alone. A job for the
 * big-stack thread travels by pointer in a frame on the caller's stack, and the thread leaves
 * there the text of whatever the job threw. The caller reads it after the join and turns it into a
 * result, which stop_for_context_failure can word by its kind before the process exits.
 */
#include "app/startup_steps.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "account/update_package.h"
#include "app/own_files.h"
#include "base/ignore.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "infra/write_atomic.h"

namespace tavrik {

void tidy_app_folder(const std::filesystem::path& folder) {
  recover_interrupted_update(folder);
  std::vector<std::filesystem::path> written = {folder / kUpdateJournalName};
  for (const std::string& name : own_file_names()) written.push_back(folder / name);
  remove_stale_temporaries(written);
}

platform::WindowEventOutcome on_window_event(platform::Shell& shell, std::string_view window_label,
                                             platform::WindowEvent event) {
  verify_on_main_thread();
  using platform::WindowEventOutcome;
  if (event != platform::WindowEvent::CloseRequested) return WindowEventOutcome::Proceed;
  // The labels are compared exactly; a close request on another window goes ahead.
  if (window_label != "settings" && window_label != "history") return WindowEventOutcome::Proceed;
  ignore_failure(shell.hide_window(window_label),
                 "a window that fails to hide is kept all the same");
  return WindowEventOutcome::Prevent;
}

namespace {

// Lives on the stack of run_on_big_stack. The thread writes `failure` before it ends and the
// caller reads it after the join, so no lock is needed.
struct JobFrame {
  const std::function<void()>* job;
  std::optional<std::string> failure;
};

void* thread_main(void* arg) {
  auto* frame = static_cast<JobFrame*>(arg);
  // An exception leaving a thread's start function would terminate the process, so both handlers
  // turn it into text for the caller.
  try {
    (*frame->job)();
  } catch (const std::exception& e) {
    frame->failure = e.what();
  } catch (...) {
    frame->failure = "unknown error";
  }
  return nullptr;
}

// Frees the attributes on each return path, the early ones included.
struct ThreadAttr {
  pthread_attr_t attr;
  ThreadAttr() { pthread_attr_init(&attr); }
  ~ThreadAttr() { pthread_attr_destroy(&attr); }
};

}  // namespace

Result<void, ThreadJobFailure> run_on_big_stack(std::size_t stack_bytes,
                                                const std::function<void()>& job) {
  ThreadAttr attr;
  // The pthread calls return the error number instead of setting errno, hence strerror(rc). A size
  // below the system's minimum is refused here, before the job has run.
  if (int rc = pthread_attr_setstacksize(&attr.attr, stack_bytes); rc != 0) {
    return std::unexpected(ThreadJobFailure{ThreadJobError::CreateFailed, std::strerror(rc)});
  }
  JobFrame frame{&job, std::nullopt};
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr.attr, &thread_main, &frame); rc != 0) {
    return std::unexpected(ThreadJobFailure{ThreadJobError::CreateFailed, std::strerror(rc)});
  }
  pthread_setname_np(thread, "context-create");
  // The thread uses `frame` and `job` by address, so this function must not return before the
  // join.
  pthread_join(thread, nullptr);
  if (frame.failure) {
    return std::unexpected(ThreadJobFailure{ThreadJobError::JobFailed, *frame.failure});
  }
  return {};
}

void stop_start_up(const std::string& message, int status) {
  log::error("{}", message);
  std::fflush(stdout);
  // Runs the exit handlers and static destructors but does not unwind the stack: locals of the
  // callers are not destroyed.
  std::exit(status);
}

void stop_for_context_failure(const ThreadJobFailure& failure) {
  if (failure.kind == ThreadJobError::CreateFailed) {
    stop_start_up("unable to create thread with 8MiB stack: " + failure.message, 101);
  }
  stop_start_up("the generated context failed during creation: " + failure.message, 101);
}

}  // namespace tavrik
