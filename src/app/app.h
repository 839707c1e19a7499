#pragma once
// The running application as the page commands, the setup hook and the second-launch hand-over see
// it: the handle the lower layers work with, and the components. Cheap to copy; the components
// outlive every copy.
#include "app/components.h"
#include "core/app_handle.h"

namespace tavrik {

struct App : AppHandle {
  Components& components;
};

}  // namespace tavrik
