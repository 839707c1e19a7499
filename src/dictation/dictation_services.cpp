/*
 * Wires the audio and upload steps into one immutable services object, and hands a stored session
 * over to whoever ends its recording. The closures that upload and that open the connection early
 * hold copies of the same settings, so both use the same client when there is one.
 */
#include "dictation/dictation_services.h"

#include <utility>

#include "dictation/transcription_services.h"
#include "net/http_client.h"

namespace tavrik {

namespace {

// One upload client for every upload of these services; nullptr when it could not be built, in
// which case each upload tries again and reports why it failed.
std::shared_ptr<HttpClient> upload_client() {
  auto created = HttpClient::create(transcription_client_options());
  if (!created) return nullptr;
  return std::shared_ptr<HttpClient>(std::move(*created));
}

}  // namespace

ServicesPtr production_dictation_services(Hotkeys& hotkeys, CancelHotkey& cancel_hotkey,
                                          NotificationPlayer& sounds, Guarded<History>& history,
                                          SileroModelCache& voice_model,
                                          TranscriptionServices upload) {
  // Set before the lambdas below copy upload; a client assigned later would not reach their
  // copies.
  upload.client = upload_client();
  return std::make_shared<const DictationServices>(DictationServices{
      .hotkeys = hotkeys,
      .cancel_hotkey = cancel_hotkey,
      .sounds = sounds,
      .session_slot = std::make_shared<SessionSlot>(),
      .history = history,
      .create_session =
          [&voice_model](const AppHandle& app, bool enable_agc, std::uint64_t generation) {
            return create_recording_session(app.runtime, voice_model, enable_agc, generation);
          },
      .start_capture = spawn_capture_thread,
      .finalize = finalize_recording,
      .transcribe =
          [upload](TranscriptionRequest request, TranscriptionDone done) {
            transcribe_audio(std::move(request), upload, std::move(done));
          },
      .open_upload_connection =
          [upload](const AppHandle& app) { open_upload_connection(upload, app.runtime); },
  });
}

std::optional<RecordingSession> take_session(SessionSlot& slot, std::uint64_t generation) {
  // The lock is held across the check and the move, so of two callers ending the same recording
  // only one gets the session.
  auto locked = slot.lock();
  if (!locked->has_value() || (*locked)->generation != generation) return std::nullopt;
  std::optional<RecordingSession> taken = std::move(*locked);
  // A moved-from optional still has a value, so without the reset the slot would look occupied and
  // a second call could take an emptied session.
  locked->reset();
  return taken;
}

}  // namespace tavrik
