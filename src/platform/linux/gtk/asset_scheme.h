#pragma once
// Our own origin, tavrik-app://localhost/: every page file is answered from the embedded asset
// table through ServeAsset; nothing else is served. Main thread.
#include <webkit2/webkit2.h>

#include <string_view>

#include "platform/window_spec.h"

namespace tavrik::platform {

// Registers the scheme on context (secure and CORS-enabled, so module scripts with crossorigin
// load). `serve` must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const ServeAsset* serve);

}  // namespace tavrik::platform
