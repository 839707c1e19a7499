/*
 * Reads the kept permission at start and builds the callback that saves new ones through the
 * ordered write queue.
 */
#include "app/key_permission.h"

#include "base/log.h"
#include "base/result.h"
#include "infra/file_loader.h"
#include "infra/file_writes.h"

namespace tavrik {

namespace {
// A restore token is a short identifier; anything longer is not one of ours.
constexpr std::size_t kMaxPermissionBytes = 4096;
}  // namespace

std::string read_key_permission(const std::filesystem::path& path) {
  auto content = read_existing_file(path, kMaxPermissionBytes);
  // A failed read and one that found nothing look the same to the caller.
  if (!content || !*content) return {};
  return **std::move(content);
}

std::function<void(std::string)> key_permission_keeper(SerialQueue& queue, AsyncRuntime& runtime,
                                                       std::filesystem::path path) {
  // Holds the queue and runtime by reference, so both must outlive the returned function; the path
  // is its own.
  return [&queue, &runtime, path = std::move(path)](std::string permission) {
    write_file_in_order(
        queue, runtime, path, std::move(permission), [](Result<void, std::string> written) {
          if (!written) {
            log::error("Failed to keep the keyboard permission: {}", written.error());
          }
        });
  };
}

}  // namespace tavrik
