/*
 * Sends payloads as compact JSON; the replace handler keeps dump from throwing on invalid UTF-8.
 */
#include "core/events.h"

#include "base/ignore.h"

namespace tavrik {

void emit_event(platform::Shell& shell, std::string_view event, const Json& payload) {
  ignore_failure(shell.emit(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace)),
                 "only a shell that is gone fails");
}

}  // namespace tavrik
