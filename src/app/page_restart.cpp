#include "app/page_restart.h"

#include "context/window_defs.h"
#include "core/app_state.h"
#include "core/events.h"
#include "core/recording_phase.h"

namespace tavrik {

namespace {

// What the overlay heard last in `phase`; nothing for Idle, which the page starts in.
void tell_overlay(platform::Shell& shell, RecordingPhase phase) {
  switch (phase) {
    case RecordingPhase::Idle:
      return;
    case RecordingPhase::Recording:
      return emit_event(shell, "recording-state", "recording");
    case RecordingPhase::Stopping:
    case RecordingPhase::Processing:
      return emit_event(shell, "recording-state", "sending");
    case RecordingPhase::Done:
      return emit_event(shell, "recording-state", "done");
    case RecordingPhase::Error:
      // Which error it was is gone with the old page: the sign alone.
      return emit_event(shell, "recording-error", "");
  }
}

}  // namespace

void on_page_restarted(const AppHandle& app, std::string_view label) {
  if (label != kOverlayLabel) return;
  // The page listens to "recording-state" and then "recording-error": once it listens to the
  // second, both reach it. The phase is read then, not now: it may change while the page loads.
  app.shell().when_page_listens(kOverlayLabel, "recording-error",
                                [app] { tell_overlay(app.shell(), current_phase(*app.state)); });
}

}  // namespace tavrik
