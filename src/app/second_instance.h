#pragma once
// A second launch of the application hands its arguments to this, the running instance.
#include <string>
#include <vector>

#include "app/app.h"

namespace tavrik {

// Main thread. Completes every sign-in link among `args` (raw prefix "tavrik://auth/callback",
// byte for byte) one after the other on a runtime worker, then shows and focuses the settings
// window on the main thread. The main thread never waits for the token exchange.
void on_second_instance(const App& app, std::vector<std::string> args);

}  // namespace tavrik
