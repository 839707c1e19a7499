/*
 * Returns unused heap memory to the system through glibc's malloc_trim.
 */
#include "platform/linux/glibc_heap.h"

#include <malloc.h>

namespace tavrik::platform {

void GlibcHeap::release_free_memory() { malloc_trim(0); }

}  // namespace tavrik::platform
