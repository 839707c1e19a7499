#pragma once
// The process's allocator. A one-off burst of allocations (building the inference session at
// start-up) leaves freed pages in the arena of the thread that made it; handing them back keeps
// them from staying resident for the life of the process.
namespace tavrik::platform {

class Heap {
 public:
  virtual ~Heap() = default;

  // Gives free heap pages back to the system. Any thread but the main one: it walks every arena.
  virtual void release_free_memory() = 0;
};

}  // namespace tavrik::platform
