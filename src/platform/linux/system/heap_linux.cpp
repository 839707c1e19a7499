/*
 * Returns free heap memory to the system, with a zero pad so that no slack is kept on top.
 */
#include "platform/linux/system/heap_linux.h"

#include <malloc.h>

namespace tavrik::platform {

void GlibcHeap::release_free_memory() { malloc_trim(0); }

}  // namespace tavrik::platform
