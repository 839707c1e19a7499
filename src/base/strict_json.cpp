/*
 * Parses JSON text into a Json value under stricter rules than the library's own, then helps
 * callers take typed values out of it with uniform error texts. parse_strict_json() screens the
 * raw text and lets the parser drive a StrictBuilder, which grows the tree event by event and
 * stops at the first refusal. The read_* functions and record_fields() work on any Json value,
 * parsed or built in code. Their `what` argument is the path of the value, put before the message
 * when it isn't empty.
 */
#include "base/strict_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "base/result.h"

namespace tavrik {

namespace {

// Builds the value from parser events. Members are appended without a lookup (Json's own insert
// searches the object, which makes a large object quadratic); repeats are found when the object
// closes.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit StrictBuilder(DuplicateKeys duplicates) : duplicates_(duplicates) {}

  // Each event handler answers true to let the parser go on; false ends the parse at once, with
  // the reason left in error_.
  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(number_integer_t value) {
    // Positive literals arrive as unsigned, so a signed zero was written "-0".
    if (value == 0) return add(Json(-0.0));
    return add(Json(value));
  }
  bool number_unsigned(number_unsigned_t value) { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return add(Json(value)); }
  bool string(string_t& value) { return add(Json(std::move(value))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  // One slot is enough even for nested objects: in {"a":{"b":1}} the inner object is placed under
  // "a" as it opens, which uses up the key before "b" arrives.
  bool key(string_t& key) {
    pending_key_ = std::move(key);
    return true;
  }
  bool end_object() {
    // The check must come before the pop, while the top of the stack is still the object being
    // closed. In the other mode both members stay in the object, in the order written.
    if (duplicates_ == DuplicateKeys::Refuse) {
      if (auto repeated = repeated_key(*stack_.back())) {
        return fail(fmt::format("duplicate field `{}`", *repeated));
      }
    }
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(e.what());
  }

  // Moves the tree out, so it is for one call after a parse that succeeded; after a failure root_
  // may hold a half-built value.
  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  using Members = Json::object_t::Container;

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Places value in the current container (or as the root) and answers where it now lives. Only
  // the innermost open container grows, so the pointers held in stack_ stay valid.
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Members& members = parent.get_ref<Json::object_t&>();
    members.emplace_back(std::move(pending_key_), std::move(value));
    return &members.back().second;
  }

  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    // The stack holds the containers now open, so exactly kMaxJsonDepth nested ones pass and the
    // next is refused before it is placed. Scalars don't count as a level.
    if (stack_.size() >= kMaxJsonDepth) {
      return fail(fmt::format("nested deeper than {} levels", kMaxJsonDepth));
    }
    // The container is placed while still empty and filled through this pointer, so closing it
    // needs no more than a pop.
    stack_.push_back(place(std::move(container)));
    return true;
  }

  static std::optional<std::string> repeated_key(const Json& object) {
    const Members& members = object.get_ref<const Json::object_t&>();
    if (members.size() < 2) return std::nullopt;
    // Sorting views leaves the members in their written order and brings equal keys side by side:
    // b, a, b becomes a, b, b and yields b. With several repeated keys, the one reported is the
    // first in sorted order, not the first written. The views point into the object, hence the
    // copy returned.
    std::vector<std::string_view> keys;
    keys.reserve(members.size());
    for (const auto& member : members) keys.emplace_back(member.first);
    std::ranges::sort(keys);
    auto repeat = std::ranges::adjacent_find(keys);
    if (repeat == keys.end()) return std::nullopt;
    return std::string(*repeat);
  }

  DuplicateKeys duplicates_;
  Json root_;
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::string error_;
};

std::string with_path(std::string_view what, std::string message) {
  if (what.empty()) return message;
  return fmt::format("{}: {}", what, message);
}

}  // namespace

Result<Json, std::string> parse_strict_json(std::string_view text, DuplicateKeys duplicates) {
  // The parser would skip a byte-order mark silently, and it takes a NUL byte for the end of
  // the input, accepting whatever follows.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected("a byte-order mark is not allowed before the value");
  }
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(fmt::format("a NUL byte at offset {} is not JSON", nul));
  }
  StrictBuilder builder(duplicates);
  bool ok = false;
  try {
    // Strict makes the parser demand the end of the input after the value, so `1 2` fails; with
    // ignore_comments false a comment is a syntax error.
    ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
  if (!ok) return std::unexpected(builder.error().empty() ? "invalid JSON" : builder.error());
  return builder.take();
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<Json::number_integer_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<Json::number_unsigned_t>());
    case Json::value_t::number_float:
      // dump() keeps the fraction of a whole number, so 2.0 is shown as `2.0` and can't be
      // mistaken for an integer.
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      // dump() adds the quotes and escapes. Its default handler throws on invalid UTF-8, which a
      // value built in code may hold; `replace` puts U+FFFD there instead.
      return fmt::format("string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

std::string json_path(std::string_view what, std::string_view field) {
  if (what.empty()) return std::string(field);
  return fmt::format("{}.{}", what, field);
}

// With value 5, what "a.b" and expected "a string" the text is: a.b: invalid type: integer `5`,
// expected a string.
std::string invalid_type_message(const Json& value, std::string_view what,
                                 std::string_view expected) {
  return with_path(what,
                   fmt::format("invalid type: {}, expected {}", describe_json(value), expected));
}

std::string missing_field_message(std::string_view what, std::string_view field) {
  return with_path(what, fmt::format("missing field `{}`", field));
}

Result<std::string, std::string> read_json_string(const Json& value, std::string_view what) {
  if (!value.is_string()) return std::unexpected(invalid_type_message(value, what, "a string"));
  return value.get<std::string>();
}

Result<bool, std::string> read_json_bool(const Json& value, std::string_view what) {
  if (!value.is_boolean()) return std::unexpected(invalid_type_message(value, what, "a boolean"));
  return value.get<bool>();
}

Result<std::uint64_t, std::string> read_json_u64(const Json& value, std::string_view what) {
  constexpr std::string_view kExpected = "a non-negative integer";
  // The parser stores non-negative integer literals as unsigned, so this is the usual way out for
  // parsed text.
  if (value.is_number_unsigned()) return value.get<Json::number_unsigned_t>();
  // Values built in code (rather than parsed) hold small positive numbers as signed.
  if (value.is_number_integer() && value.get<Json::number_integer_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<Json::number_integer_t>());
  }
  // A number of the wrong kind or range, such as -1 or 2.0, is an invalid value; anything that
  // isn't a number is an invalid type. A parsed -0 is a float here and is refused too.
  if (value.is_number()) {
    return std::unexpected(with_path(
        what, fmt::format("invalid value: {}, expected {}", describe_json(value), kExpected)));
  }
  return std::unexpected(invalid_type_message(value, what, kExpected));
}

Result<std::int64_t, std::string> read_json_i64(const Json& value, std::string_view what) {
  constexpr std::string_view kExpected = "an integer";
  // is_number_integer() is true for unsigned values as well, so they are excluded here and go
  // through the range check below. Without that, a value above the signed maximum would come out
  // negative.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<Json::number_integer_t>();
  }
  // 9223372036854775807 still passes; one more falls through to the invalid value message.
  if (value.is_number_unsigned() &&
      value.get<Json::number_unsigned_t>() <=
          static_cast<Json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get<Json::number_unsigned_t>());
  }
  if (value.is_number()) {
    return std::unexpected(with_path(
        what, fmt::format("invalid value: {}, expected {}", describe_json(value), kExpected)));
  }
  return std::unexpected(invalid_type_message(value, what, kExpected));
}

std::string invalid_args_message(std::string_view key, std::string_view command,
                                 std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Result<std::uint32_t, std::string> read_json_u32(const Json& value, std::string_view what) {
  constexpr std::string_view kExpected = "an integer from 0 to 4294967295";
  auto wide = read_json_u64(value, what);
  // The error from read_json_u64() is dropped and worded anew, so that the message names the
  // 32-bit range: 4294967295 passes, 4294967296 is an invalid value.
  if (!wide || *wide > std::numeric_limits<std::uint32_t>::max()) {
    if (!value.is_number()) return std::unexpected(invalid_type_message(value, what, kExpected));
    return std::unexpected(with_path(
        what, fmt::format("invalid value: {}, expected {}", describe_json(value), kExpected)));
  }
  return static_cast<std::uint32_t>(*wide);
}

Result<std::vector<std::string>, std::string> read_json_string_list(const Json& value,
                                                                    std::string_view what) {
  return read_json_list<std::string>(value, what, [](const Json& item, const std::string& path) {
    return read_json_string(item, path);
  });
}

Result<std::vector<const Json*>, std::string> record_fields(
    const Json& value, std::string_view what, std::span<const std::string_view> fields,
    std::size_t min_array_size) {
  // Slot i belongs to fields[i] and stays null when that field is absent; an absent member of an
  // object is no error here, so callers must test for null. The pointers lead into `value`, which
  // has to outlive them unchanged.
  std::vector<const Json*> found(fields.size(), nullptr);
  if (value.is_object()) {
    // One pass over the members as written, so that a repeated field is seen even where the
    // parser kept repeats.
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      const auto field = std::ranges::find(fields, std::string_view(key));
      // Members that aren't in `fields` are skipped without an error, even when they repeat.
      if (field == fields.end()) continue;
      const Json*& slot = found[static_cast<std::size_t>(field - fields.begin())];
      if (slot != nullptr)
        return std::unexpected(with_path(what, fmt::format("duplicate field `{}`", key)));
      slot = &member;
    }
    return found;
  }
  if (value.is_array()) {
    // In the array form position stands for name, and only trailing fields can be left out. With
    // three fields and a minimum of 2, two items leave the third slot null, while one item gives
    // "invalid length 1, expected an array of 2 to 3 values".
    if (value.size() > fields.size() || value.size() < min_array_size) {
      std::string expected = min_array_size == fields.size()
                                 ? fmt::format("{}", fields.size())
                                 : fmt::format("{} to {}", min_array_size, fields.size());
      return std::unexpected(
          with_path(what, fmt::format("invalid length {}, expected an array of {} values",
                                      value.size(), expected)));
    }
    for (std::size_t i = 0; i < value.size(); ++i) found[i] = &value[i];
    return found;
  }
  return std::unexpected(invalid_type_message(value, what, "an object or an array"));
}

}  // namespace tavrik
