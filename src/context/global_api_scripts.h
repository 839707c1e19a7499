#pragma once
// Page-side scripts of the shell's global programming interface, injected into every page after
// the bridge script (which defines window.__TAVRIK__). The first publishes the global object
// window.__TAVRIK_API__ with a small core and event interface; each of the others adds one
// read-only property for a plugin ("deepLink", "globalShortcut", "shell", "updater") and does
// nothing when the global object is absent. Every call still passes the shell's access check, so
// a property for a command that is not granted only yields its refusal.
#include <string_view>
#include <vector>

namespace tavrik {

std::vector<std::string_view> global_api_scripts();

}  // namespace tavrik
