#pragma once
// Runs a script in a web view's page from a test on the main thread, iterating the main loop
// until the answer comes.
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "base/json.h"

namespace tavrik::testing {

// `body` runs as an async function in the page; its result comes back as JSON, a script error as
// {"script_error": message}, a time-out (stretched by the run's patience) as
// {"script_error": "timed out"}. The body's argument `patience` is the run's (support/patience.h),
// for the limits of its own waits.
Json run_page_script(WebKitWebView* view, const std::string& body,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tavrik::testing
