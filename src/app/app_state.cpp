// The constructor of the shared state lives with start-up, which sees the type of every part.
#include "core/app_state.h"

#include "account/account_services.h"
#include "account/hardware_id.h"
#include "account/token_store.h"
#include "audio/notification_player.h"
#include "audio/recording_session.h"
#include "audio/silero_vad.h"
#include "audio/warm_capture.h"
#include "dictation/history.h"
#include "dictation/recording_controller.h"

namespace tavrik {

AppState::AppState(AppConfig config, History history)
    : app_config(std::move(config)),
      history_state(std::make_shared<Guarded<History>>(std::move(history))),
      session_slot(std::make_shared<SessionSlot>()),
      warm_capture(std::make_shared<WarmCaptureSlot>()) {}

}  // namespace tavrik
