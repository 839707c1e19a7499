#pragma once
// The page side of the bridge: the script injected at document start into the main frame of every
// view, and the calls that deliver events into it. No platform types; the texts are plain JS.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrik::platform {

// Name of the script message handler the injected script posts to.
inline constexpr std::string_view kBridgeHandlerName = "tavrik";

// Defines window.__TAVRIK__ (read-only, frozen) for the window with this label.
std::string bridge_script(std::string_view window_label);

// Calls the page callback registered under handler_id with the record (compact JSON text).
std::string delivery_script(std::int64_t handler_id, std::string_view record_json);

}  // namespace tavrik::platform
