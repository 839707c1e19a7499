#pragma once
// Counts the heap allocations this thread makes while a counter is alive. A program that uses it
// has malloc, calloc, realloc and the aligned allocations (and so operator new) go through a
// counting front that hands on to the C library's own allocator; other threads are not counted.
#include <cstddef>

namespace tavrik::testing {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  std::size_t count() const { return count_; }

 private:
  std::size_t count_ = 0;
  std::size_t* previous_ = nullptr;
};

}  // namespace tavrik::testing
