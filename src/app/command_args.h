#pragma once
// Reading a command's named arguments out of its call, through read_command_arg
// (base/strict_json.h), whose failures are the texts the page receives.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/strict_json.h"
#include "platform/command_call.h"

namespace tavrik {

// The member `key` of the call's arguments, read with read(value, "") -> expected<T, reason>.
template <class Read>
auto read_arg(const CommandCall& call, std::string_view key, Read&& read) {
  return read_command_arg(call.name, call.arguments, key, std::forward<Read>(read));
}

// A JSON string.
Result<std::string, std::string> string_arg(const CommandCall& call, std::string_view key);
// A non-negative integer (no sign, fraction or exponent) that fits in 64 bits.
Result<std::uint64_t, std::string> index_arg(const CommandCall& call, std::string_view key);
// An array of such integers.
Result<std::vector<std::uint64_t>, std::string> index_list_arg(const CommandCall& call,
                                                               std::string_view key);

}  // namespace tavrik
