#pragma once
// A second launch of the application hands its arguments to this, the running instance.
#include <string>
#include <vector>

#include "app/app.h"

namespace tavrik {

// Main thread. A lone --toggle or --cancel (a desktop's key binding) is one press and release of
// the toggle or the cancel hotkey, through the same handlers and phase rules; nothing is shown.
// Otherwise completes every sign-in link among `args` (raw prefix "tavrik://auth/callback",
// byte for byte) one after the other on a runtime worker, then shows and focuses the settings
// window on the main thread. The main thread never waits for the token exchange.
void on_second_instance(const App& app, std::vector<std::string> args);

}  // namespace tavrik
