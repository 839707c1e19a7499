#pragma once
// Writing the application's own files off the calling thread, in order.
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"
#include "infra/async_runtime.h"
#include "infra/serial_queue.h"

namespace tavrik {

using FileWritten = std::function<void(Result<void, std::string>)>;

// Queues write_atomic(path, bytes) on `queue`: the writes of one queue reach the disk in the order
// they were queued, on the runtime's blocking pool. `written` gets write_atomic's outcome on the
// writing thread.
void write_file_in_order(SerialQueue& queue, AsyncRuntime& runtime, std::filesystem::path path,
                         std::string bytes, FileWritten written);

}  // namespace tavrik
