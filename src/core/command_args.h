#pragma once
// Reading a command's named arguments out of its call. Every failure is the text the page
// receives: "invalid args `{key}` for command `{command}`: {reason}", the reason being
// "command {command} missing required key {key}" or the JSON reader's message.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/command_call.h"

namespace tavrik {

std::string invalid_args_message(std::string_view key, std::string_view command,
                                 std::string_view reason);

// The member `key` of the call's arguments, read with read(value, "") -> expected<T, reason>.
template <class Read>
auto read_arg(const CommandCall& call, std::string_view key, Read&& read)
    -> decltype(read(std::declval<const Json&>(), std::string_view{})) {
  const Json* value = nullptr;
  if (call.arguments.is_object()) {
    auto member = call.arguments.find(std::string(key));
    if (member != call.arguments.end()) value = &*member;
  }
  if (value == nullptr) {
    return std::unexpected(invalid_args_message(
        key, call.name, "command " + call.name + " missing required key " + std::string(key)));
  }
  auto result = read(*value, std::string_view{});
  if (!result) return std::unexpected(invalid_args_message(key, call.name, result.error()));
  return result;
}

// A JSON string.
std::expected<std::string, std::string> string_arg(const CommandCall& call, std::string_view key);
// A non-negative integer (no sign, fraction or exponent) that fits in 64 bits.
std::expected<std::uint64_t, std::string> index_arg(const CommandCall& call, std::string_view key);
// An array of such integers.
std::expected<std::vector<std::uint64_t>, std::string> index_list_arg(const CommandCall& call,
                                                                      std::string_view key);

}  // namespace tavrik
