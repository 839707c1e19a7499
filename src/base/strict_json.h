#pragma once
// Strict JSON reading shared by the file readers (config.json, history.json) and the readers of
// command arguments. The general JSON library is lenient where our files are not (it skips a
// byte-order mark and keeps the last of two equal keys); these helpers refuse such input and
// produce the messages that argument errors carry.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tavrik {

// Containers nested deeper than this are refused: every later step that walks a value (copy,
// comparison, writing) recurses once per level.
inline constexpr std::size_t kMaxJsonDepth = 128;

// What a key written twice in one object does.
enum class DuplicateKeys {
  Refuse,  // the text is refused, at any depth
  // Every member is kept as written, repeats included (Json's own lookups see the first);
  // record_fields then refuses a repeat of a field it knows and ignores the rest.
  Keep,
};

// Parses the whole text as one JSON value: UTF-8 without a byte-order mark, only JSON whitespace
// around the value (a NUL byte anywhere is refused), at most kMaxJsonDepth levels. Numbers keep
// their written kind: digits only give an unsigned integer, a minus sign a signed one, a fraction
// or exponent a float ("-0" becomes the float -0.0, so it is never mistaken for the unsigned 0).
// Linear in the size of the text (a repeated key is found by sorting each object's keys).
Result<Json, std::string> parse_strict_json(std::string_view text,
                                            DuplicateKeys duplicates = DuplicateKeys::Refuse);

// A short description of a value for messages: `integer -1`, `string "F9"`, `null`, ...
std::string describe_json(const Json& value);

// Readers of one value. `what` names the value in the message (a field path such as
// "key_sequence.delay_ms"; empty for none). Integers must be written without sign, fraction or
// exponent; the message for any other value says what was found and what was expected.
Result<std::string, std::string> read_json_string(const Json& value, std::string_view what);
Result<bool, std::string> read_json_bool(const Json& value, std::string_view what);
Result<std::uint32_t, std::string> read_json_u32(const Json& value, std::string_view what);
Result<std::uint64_t, std::string> read_json_u64(const Json& value, std::string_view what);
// Any integer that fits in 64 bits, negative ones included.
Result<std::int64_t, std::string> read_json_i64(const Json& value, std::string_view what);
Result<std::vector<std::string>, std::string> read_json_string_list(const Json& value,
                                                                    std::string_view what);

// Reads every element of an array with read_one(element, "what[i]").
template <class T, class ReadOne>
Result<std::vector<T>, std::string> read_json_list(const Json& value, std::string_view what,
                                                   ReadOne&& read_one);

// The members of a record written either as an object (looked up by exact key; other keys are
// ignored, also when repeated) or as an array of its values in field order. Answers one pointer
// per field, null for an absent one. A field written twice in the object, an array with more
// values than fields or fewer than min_array_size, and any other kind of value fail.
Result<std::vector<const Json*>, std::string> record_fields(
    const Json& value, std::string_view what, std::span<const std::string_view> fields,
    std::size_t min_array_size);

// The message for a required field that is absent.
std::string missing_field_message(std::string_view what, std::string_view field);

// "what.field", or "field" when what is empty.
std::string json_path(std::string_view what, std::string_view field);

std::string invalid_type_message(const Json& value, std::string_view what,
                                 std::string_view expected);

// The one reader of a page command's named arguments, for the commands the shell answers itself
// and those the dispatcher runs. Every failure is the text the page receives:
// "invalid args `{key}` for command `{command}`: {reason}", the reason being
// "command {command} missing required key {key}" or the message of read(value, "").
std::string invalid_args_message(std::string_view key, std::string_view command,
                                 std::string_view reason);
template <class Read>
auto read_command_arg(std::string_view command, const Json& arguments, std::string_view key,
                      Read&& read)
    -> decltype(read(std::declval<const Json&>(), std::string_view{})) {
  const Json* value = nullptr;
  if (arguments.is_object()) {
    auto member = arguments.find(std::string(key));
    if (member != arguments.end()) value = &*member;
  }
  if (value == nullptr) {
    return std::unexpected(invalid_args_message(
        key, command,
        "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  auto result = read(*value, std::string_view{});
  if (!result) return std::unexpected(invalid_args_message(key, command, result.error()));
  return result;
}

template <class T, class ReadOne>
Result<std::vector<T>, std::string> read_json_list(const Json& value, std::string_view what,
                                                   ReadOne&& read_one) {
  if (!value.is_array()) return std::unexpected(invalid_type_message(value, what, "an array"));
  std::vector<T> items;
  items.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto item = TRY(read_one(value[i], std::string(what) + "[" + std::to_string(i) + "]"));
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace tavrik
