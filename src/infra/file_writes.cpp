/*
 * Moves the path, bytes and callback into one queued task, which performs the atomic write and
 * passes its outcome to the callback.
 */
#include "infra/file_writes.h"

#include <utility>

#include "infra/write_atomic.h"

namespace tavrik {

void write_file_in_order(SerialQueue& queue, AsyncRuntime& runtime, std::filesystem::path path,
                         std::string bytes, FileWritten written) {
  queue.post(runtime, [path = std::move(path), bytes = std::move(bytes),
                       written = std::move(written)] { written(write_atomic(path, bytes)); });
}

}  // namespace tavrik
