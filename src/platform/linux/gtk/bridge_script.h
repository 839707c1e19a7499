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

// The body of an async function of (handler, id, event, value) that hands the record of a numeric
// event to the page callback `handler`. Its text never changes, so the page compiles it once
// however often it is called; only the arguments differ.
inline constexpr std::string_view kNumberDeliveryBody =
    "const deliver = window.__TAVRIK__ && window.__TAVRIK__.__deliver;"
    "if (deliver) deliver(handler, {event, id, payload: Number.isFinite(value) ? value : null});";

}  // namespace tavrik::platform
