/*
 * Pairs read_arg with a strict JSON reader for each argument type, so a failure comes back as text
 * for the page.
 */
#include "app/command_args.h"

#include "base/result.h"
#include "base/strict_json.h"

namespace tavrik {

Result<std::string, std::string> string_arg(const CommandCall& call, std::string_view key) {
  return read_arg(call, key, read_json_string);
}

Result<std::uint64_t, std::string> index_arg(const CommandCall& call, std::string_view key) {
  return read_arg(call, key, read_json_u64);
}

Result<std::vector<std::uint64_t>, std::string> index_list_arg(const CommandCall& call,
                                                               std::string_view key) {
  // Fits the list reader to the two-parameter form read_arg calls; items follow the same rule as
  // index_arg.
  return read_arg(call, key, [](const Json& value, std::string_view what) {
    return read_json_list<std::uint64_t>(
        value, what,
        [](const Json& item, const std::string& path) { return read_json_u64(item, path); });
  });
}

}  // namespace tavrik
