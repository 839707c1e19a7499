#pragma once
// A page that loads again after its web process ended has missed every event sent before: the
// overlay is told the recording phase it would otherwise not show.
#include <string_view>

#include "core/app_handle.h"

namespace tavrik {

// The shell's on_page_restarted. Main thread.
void on_page_restarted(const AppHandle& app, std::string_view label);

}  // namespace tavrik
