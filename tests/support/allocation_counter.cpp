/*
 * Replaces the program's C allocation functions to count how often a thread allocates while an
 * AllocationCounter lives. Each front adds one to the calling thread's current counter, then hands
 * on to the C library.
 */
#include "support/allocation_counter.h"

#include <cerrno>
#include <cstdlib>

// The C library's allocator under its internal names, which our front hands on to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

// Zero-initialised thread-local storage of the program itself: reading it never allocates.
constinit thread_local std::size_t* counting = nullptr;

// Runs inside malloc, so it must not allocate itself. Without a counter on this thread it does
// nothing.
void count_one() {
  if (counting != nullptr) ++*counting;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  count_one();
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  count_one();
  return __libc_calloc(count, size);
}

// One count per call, even when the block stays in place or shrinks.
void* realloc(void* pointer, std::size_t size) {
  count_one();
  return __libc_realloc(pointer, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count_one();
  return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  count_one();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  count_one();
  void* pointer = __libc_memalign(alignment, size);
  // The error is the return value, and `*out` keeps its old value.
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}

// Frees are not counted.
void free(void* pointer) { __libc_free(pointer); }

}  // extern "C"

namespace tavrik::testing {

// Counters nest: the inner one takes over until it ends, and its count is not added to the outer.
// They must end in reverse order, on the thread that made them.
AllocationCounter::AllocationCounter() : previous_(counting) { counting = &count_; }

AllocationCounter::~AllocationCounter() { counting = previous_; }

}  // namespace tavrik::testing
