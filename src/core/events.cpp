#include "core/events.h"

namespace tavrik {

void emit_event(platform::Shell& shell, std::string_view event, const Json& payload) {
  (void)shell.emit(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace tavrik
