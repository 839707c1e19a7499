/*
 * Each typed reader here hands read_arg a JSON reader; read_arg finds the member, runs the reader
 * on it and wraps a failure with invalid_args_message.
 */
#include "core/command_args.h"

#include <fmt/format.h>

#include "base/strict_json.h"

namespace tavrik {

std::string invalid_args_message(std::string_view key, std::string_view command,
                                 std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::expected<std::string, std::string> string_arg(const CommandCall& call, std::string_view key) {
  return read_arg(call, key, read_json_string);
}

std::expected<std::uint64_t, std::string> index_arg(const CommandCall& call, std::string_view key) {
  return read_arg(call, key, read_json_u64);
}

std::expected<std::vector<std::uint64_t>, std::string> index_list_arg(const CommandCall& call,
                                                                      std::string_view key) {
  // The lambda supplies the item reader that read_json_list needs, because read_arg calls its
  // reader with just the value and a path.
  return read_arg(call, key, [](const Json& value, std::string_view what) {
    return read_json_list<std::uint64_t>(
        value, what,
        [](const Json& item, const std::string& path) { return read_json_u64(item, path); });
  });
}

}  // namespace tavrik
