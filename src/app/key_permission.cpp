#include "app/key_permission.h"

#include <fstream>
#include <iterator>

#include "base/log.h"
#include "base/result.h"
#include "infra/file_writes.h"

namespace tavrik {

namespace {
// A restore token is a short identifier; anything longer is not one of ours.
constexpr std::size_t kMaxPermissionBytes = 4096;
}  // namespace

std::string read_key_permission(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::string text(kMaxPermissionBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxPermissionBytes) return {};
  return text;
}

std::function<void(std::string)> key_permission_keeper(SerialQueue& queue, AsyncRuntime& runtime,
                                                       std::filesystem::path path) {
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
