/*
 * Parses JSON text under stricter rules than the library's defaults and reads typed values from
 * the result. parse_strict_json feeds parser events to StrictBuilder, which grows one tree and
 * stops at the first error. The read functions and record_fields then take a value and its path,
 * and answer the result or a message that starts with the path. record_fields returns pointers
 * into the value it was given, so that value must outlive them.
 */
#include "core/strict_json.h"

#include <fmt/format.h>

#include <limits>
#include <unordered_set>

namespace tavrik {

namespace {

// Builds the value from parser events, refusing a key that repeats within its object.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Like the other event handlers, answers true to continue; false makes sax_parse stop and report
  // failure.
  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  // An integer cannot hold a negative zero, so "-0" is stored as a floating point value.
  // read_json_u64 therefore refuses it, although it accepts "0".
  bool number_integer(number_integer_t value) {
    // Positive literals arrive as unsigned, so a signed zero was written "-0".
    if (value == 0) return add(Json(-0.0));
    return add(Json(value));
  }
  bool number_unsigned(number_unsigned_t value) { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return add(Json(value)); }
  bool string(string_t& value) { return add(Json(std::move(value))); }
  // JSON text cannot produce this event, but the parser's handler interface requires the method.
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) {
    Json* object = add_container(Json::object());
    if (object == nullptr) return false;
    // One set per open object, so {"a":{"a":1}} is accepted while {"a":1,"a":2} fails at the
    // second key.
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& key) {
    // insert copies the key, which leaves the original free to be moved on the next line.
    if (!keys_.back().insert(key).second) return fail(fmt::format("duplicate field `{}`", key));
    // Held until the value's event arrives. A nested object may overwrite it, because its own slot
    // in the parent has been made by then.
    pending_key_ = std::move(key);
    return true;
  }
  bool end_object() {
    // Objects leave both stacks; arrays have no key set and leave only stack_.
    keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return add_container(Json::array()) != nullptr; }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(e.what());
  }

  // Moves the tree out, so it can be called once, after a successful parse.
  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message) {
    // The first message is kept, as it names the original cause.
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Places value in the current container (or as the root) and answers where it now lives.
  Json* place(Json value) {
    // An empty stack means the top-level value.
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // Creates the member as null and then fills it; key() has already ruled out a repeat.
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }

  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  Json* add_container(Json value) {
    Json* container = place(std::move(value));
    stack_.push_back(container);
    return container;
  }

  Json root_;
  // The open containers, outermost first. The pointers stay valid because a parent gains no
  // element while its child is open: a push_back that could move the children happens only after
  // the child has been popped.
  std::vector<Json*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string pending_key_;
  std::string error_;
};

std::string with_path(std::string_view what, std::string message) {
  if (what.empty()) return message;
  return fmt::format("{}: {}", what, message);
}

}  // namespace

std::expected<Json, std::string> parse_strict_json(std::string_view text) {
  // The parser would skip a byte-order mark silently.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected("a byte-order mark is not allowed before the value");
  }
  StrictBuilder builder;
  bool ok = false;
  try {
    // Strict mode refuses text after the value, and comments count as errors.
    ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    // Anything thrown during parsing is answered as an error text too.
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
      // dump keeps the decimal point, so 3.0 is not mistaken for the integer 3 in a message.
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      // dump adds quotes and escapes, and the replace handler keeps invalid UTF-8 from throwing
      // while an error is being reported.
      return fmt::format("string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

// "key_sequence" and "delay_ms" give "key_sequence.delay_ms"; at the top level the field name
// stands alone.
std::string json_path(std::string_view what, std::string_view field) {
  if (what.empty()) return std::string(field);
  return fmt::format("{}.{}", what, field);
}

// The number 5 at path hotkey gives "hotkey: invalid type: integer `5`, expected a string".
std::string invalid_type_message(const Json& value, std::string_view what,
                                 std::string_view expected) {
  return with_path(what,
                   fmt::format("invalid type: {}, expected {}", describe_json(value), expected));
}

// The prefix is the path of the record and the field is named in the text, as in "key_sequence:
// missing field `steps`".
std::string missing_field_message(std::string_view what, std::string_view field) {
  return with_path(what, fmt::format("missing field `{}`", field));
}

std::expected<std::string, std::string> read_json_string(const Json& value, std::string_view what) {
  if (!value.is_string()) return std::unexpected(invalid_type_message(value, what, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> read_json_bool(const Json& value, std::string_view what) {
  if (!value.is_boolean()) return std::unexpected(invalid_type_message(value, what, "a boolean"));
  return value.get<bool>();
}

std::expected<std::uint64_t, std::string> read_json_u64(const Json& value, std::string_view what) {
  constexpr std::string_view kExpected = "a non-negative integer";
  if (value.is_number_unsigned()) return value.get<Json::number_unsigned_t>();
  // Values built in code (rather than parsed) hold small positive numbers as signed.
  if (value.is_number_integer() && value.get<Json::number_integer_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<Json::number_integer_t>());
  }
  // A number of the wrong kind, such as -1 or 5.0, is called an invalid value; anything else is an
  // invalid type.
  if (value.is_number()) {
    return std::unexpected(with_path(
        what, fmt::format("invalid value: {}, expected {}", describe_json(value), kExpected)));
  }
  return std::unexpected(invalid_type_message(value, what, kExpected));
}

std::expected<std::uint32_t, std::string> read_json_u32(const Json& value, std::string_view what) {
  constexpr std::string_view kExpected = "an integer from 0 to 4294967295";
  auto wide = read_json_u64(value, what);
  // Covers both a failed read and one too large, such as 4294967296. The message of read_json_u64
  // is dropped because it would state the wider range.
  if (!wide || *wide > std::numeric_limits<std::uint32_t>::max()) {
    if (!value.is_number()) return std::unexpected(invalid_type_message(value, what, kExpected));
    return std::unexpected(with_path(
        what, fmt::format("invalid value: {}, expected {}", describe_json(value), kExpected)));
  }
  return static_cast<std::uint32_t>(*wide);
}

std::expected<std::vector<std::string>, std::string> read_json_string_list(const Json& value,
                                                                           std::string_view what) {
  return read_json_list<std::string>(value, what, [](const Json& item, const std::string& path) {
    return read_json_string(item, path);
  });
}

std::expected<std::vector<const Json*>, std::string> record_fields(
    const Json& value, std::string_view what, std::span<const std::string_view> fields,
    std::size_t min_array_size) {
  // Entries stay null for absent fields, and the caller decides whether that is an error.
  std::vector<const Json*> found(fields.size(), nullptr);
  if (value.is_object()) {
    // Looks up the known names only, so unknown members are ignored.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto member = value.find(std::string(fields[i]));
      if (member != value.end()) found[i] = &*member;
    }
    return found;
  }
  if (value.is_array()) {
    // With three fields and a minimum of 3, an array of two is refused with "expected an array of
    // 3 values"; with a minimum of 0 it is accepted.
    if (value.size() > fields.size() || value.size() < min_array_size) {
      std::string expected = min_array_size == fields.size()
                                 ? fmt::format("{}", fields.size())
                                 : fmt::format("{} to {}", min_array_size, fields.size());
      return std::unexpected(
          with_path(what, fmt::format("invalid length {}, expected an array of {} values",
                                      value.size(), expected)));
    }
    // Elements match fields by position, and those past the end of a short array stay null.
    for (std::size_t i = 0; i < value.size(); ++i) found[i] = &value[i];
    return found;
  }
  return std::unexpected(invalid_type_message(value, what, "an object or an array"));
}

}  // namespace tavrik
