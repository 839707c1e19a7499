#pragma once
// Events to the pages, the one way every component sends them.
#include <string_view>

#include "base/json.h"
#include "platform/shell.h"

namespace tavrik {

// Emits `event` to every window with `payload` as its JSON (null by default; invalid UTF-8 in a
// text becomes U+FFFD). Any thread; queued, never waited for. A failed emit (the shell is gone)
// is ignored: nothing acts on it.
void emit_event(platform::Shell& shell, std::string_view event, const Json& payload = nullptr);

}  // namespace tavrik
