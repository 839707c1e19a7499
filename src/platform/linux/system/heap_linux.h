#pragma once
// glibc's malloc: free pages of every arena go back with malloc_trim.
#include "platform/heap.h"

namespace tavrik::platform {

class GlibcHeap final : public Heap {
 public:
  void release_free_memory() override;
};

}  // namespace tavrik::platform
