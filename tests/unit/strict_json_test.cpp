/*
 * Checks the strict JSON parser and the typed readers that work on its output. Texts go through
 * parse_strict_json, which gives either a value or an error string, and parsed values are then
 * handed to the integer, string, list, command-argument and record readers. Most tests walk a
 * table and print the failing case's text or name. Numbers come both from parsed text and from
 * code, because the kinds differ: a parsed 5 is unsigned while Json(5) holds a signed integer.
 * Exact error strings are compared, so rewording a message means changing it here too.
 */
#include "base/strict_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tavrik {
namespace {

TEST(ParseStrictJson, RefusesWhatTheFilesForbid) {
  struct Case {
    const char* name;
    // A std::string, not a plain pointer, so that the NUL cases keep their length:
    // std::string("{}\0{}", 5) holds all five bytes, where a pointer to the same literal would end
    // after the first two.
    std::string text;
  };
  const Case cases[] = {
      {"empty text", ""},
      {"only whitespace", " \n\t\r"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"trailing comma in object", R"({"a": 1,})"},
      {"trailing comma in array", "[1,]"},
      {"text after the value", "{} x"},
      {"two values", "{}{}"},
      {"form feed is not JSON whitespace", "\f{}"},
      {"duplicate key", R"({"a": 1, "a": 1})"},
      {"duplicate key in nested object", R"({"o": {"k": true, "k": false}})"},
      {"duplicate key in object inside array", R"([{"k": 1, "k": 2}])"},
      {"invalid UTF-8 in string", "{\"a\": \"\xC3\x28\"}"},
      {"raw control character in string", "{\"a\": \"line\nbreak\"}"},
      {"comment", "{} // note"},
      {"single quotes", "{'a': 1}"},
      {"text after a NUL byte", std::string("{}\0{}", 5)},
      {"NUL byte after the value", std::string("[1]\0", 4)},
      {"NUL byte before the value", std::string("\0{}", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parse_strict_json(c.text).has_value()) << c.name;
  }
}

TEST(ParseStrictJson, AcceptsPlainJsonAndKeepsMemberOrder) {
  // The keys are out of alphabetical order, so a parser that sorted members would fail the dump
  // below. The name `k` occurs in the outer and in a nested object, which is no duplicate because
  // each object has its own keys.
  auto value = parse_strict_json(" \r\n\t{\"z\": [1, {\"k\": null}], \"a\": \"é\", \"k\": 2} \n");
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(value->dump(), R"({"z":[1,{"k":null}],"a":"é","k":2})");
}

// `depth` containers around a 0.
std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  // The innermost 0 is what makes the object form valid, since a key needs a value: two levels of
  // `{"a":` and `}` give {"a":{"a":0}}.
  text += "0";
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// The cap is inclusive: kMaxJsonDepth containers parse and one more is refused, for arrays and
// objects alike.
TEST(ParseStrictJson, CapsTheNestingDepth) {
  EXPECT_TRUE(parse_strict_json(nested(kMaxJsonDepth, "[", "]")).has_value());
  EXPECT_TRUE(parse_strict_json(nested(kMaxJsonDepth, "{\"a\":", "}")).has_value());
  // The last text goes far past the cap and must end in the same error, not in an exhausted stack.
  for (const std::string& text :
       {nested(kMaxJsonDepth + 1, "[", "]"), nested(kMaxJsonDepth + 1, "{\"a\":", "}"),
        nested(100'000, "[", "]")}) {
    auto parsed = parse_strict_json(text);
    ASSERT_FALSE(parsed.has_value());
    // The message spells out 128, so a change of kMaxJsonDepth has to be made here as well.
    EXPECT_EQ(parsed.error(), "nested deeper than 128 levels");
  }
}

// An object with `count` distinct keys, then `tail`.
std::string wide_object(std::size_t count, std::string_view tail) {
  std::string text = "{";
  // A comma follows each key, so `tail` must bring one last member: a count of 2 with
  // `"last":true` gives {"k0":0,"k1":0,"last":true}. An empty tail would leave a trailing comma,
  // which the parser refuses.
  for (std::size_t i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":" + "0,";
  text += tail;
  text += "}";
  return text;
}

TEST(ParseStrictJson, ReadsHugeObjectsInOnePass) {
  // Half a million keys took minutes while every member was looked up before it was added.
  constexpr std::size_t kKeys = 500'000;
  auto value = parse_strict_json(wide_object(kKeys, R"("last":true)"));
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(value->size(), kKeys + 1);
  EXPECT_EQ(value->back(), true);
  // Together with back() above, this shows that the written order holds at both ends of the
  // object.
  EXPECT_EQ(value->get_ref<const Json::object_t&>().front().first, "k0");

  // The keys run from k0 to k499999, so the tail repeats one from the middle, and the error has to
  // name it.
  auto repeated = parse_strict_json(wide_object(kKeys, R"("k123456":1)"));
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error(), "duplicate field `k123456`");
}

TEST(ParseStrictJson, KeepsRepeatedKeysWhenAsked) {
  // The outer `a` and the inner `c` are both repeated, which shows that Keep holds at every depth
  // of this text. Without the second argument the parser refuses duplicates, as the last check
  // confirms.
  auto value = parse_strict_json(R"({"a": 1, "b": {"c": 2, "c": 3}, "a": 4})", DuplicateKeys::Keep);
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(value->dump(), R"({"a":1,"b":{"c":2,"c":3},"a":4})");
  EXPECT_FALSE(parse_strict_json(R"({"a": 1, "a": 4})").has_value());
}

TEST(ParseStrictJson, KeepsTheWrittenKindOfNumbers) {
  struct Case {
    const char* text;
    Json::value_t kind;
  };
  // Kinds follow the spelling, not the value: 5 and 5.0 differ. -0 becomes a float, as an integer
  // zero has no sign to keep, and 18446744073709551616 is 2^64, one more than an unsigned 64-bit
  // integer can hold.
  const Case cases[] = {
      {"5", Json::value_t::number_unsigned},
      {"0", Json::value_t::number_unsigned},
      {"-5", Json::value_t::number_integer},
      {"-0", Json::value_t::number_float},
      {"5.0", Json::value_t::number_float},
      {"1e2", Json::value_t::number_float},
      {"18446744073709551616", Json::value_t::number_float},
  };
  for (const Case& c : cases) {
    auto value = parse_strict_json(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(value->type(), c.kind) << c.text;
  }
}

TEST(ReadJsonIntegers, AcceptOnlyUnsignedIntegersInRange) {
  struct Case {
    const char* text;
    // In both columns nullopt means that the reader must refuse the value.
    std::optional<std::uint64_t> as_u32;
    std::optional<std::uint64_t> as_u64;
  };
  // 4294967295 is the last value that fits 32 bits, so the next one passes only the 64-bit reader.
  // 100.0 and 1e2 are whole numbers, yet refused because they were written as floats.
  const Case cases[] = {
      {"0", 0, 0},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", std::nullopt, 4294967296u},
      {"18446744073709551615", std::nullopt, 18446744073709551615u},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"-0", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {"100.0", std::nullopt, std::nullopt},
      {"1e2", std::nullopt, std::nullopt},
      {"\"5\"", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Dereferenced without a check, so each text in the table must be valid JSON; only the readers
    // may refuse it.
    const Json value = *parse_strict_json(c.text);
    auto u32 = read_json_u32(value, "v");
    auto u64 = read_json_u64(value, "v");
    EXPECT_EQ(u32.has_value(), c.as_u32.has_value()) << c.text;
    // Keeps a mismatch already reported above from dereferencing an empty result.
    if (u32 && c.as_u32) {
      EXPECT_EQ(*u32, *c.as_u32) << c.text;
    }
    EXPECT_EQ(u64.has_value(), c.as_u64.has_value()) << c.text;
    if (u64 && c.as_u64) {
      EXPECT_EQ(*u64, *c.as_u64) << c.text;
    }
  }
}

TEST(ReadJsonIntegers, AcceptNonNegativeValuesBuiltInCode) {
  // Json(2) holds a signed integer; values built by the bridge or in code must still read.
  EXPECT_EQ(read_json_u64(Json(2), ""), 2u);
  EXPECT_EQ(read_json_u32(Json(0), ""), 0u);
  EXPECT_FALSE(read_json_u64(Json(-2), "").has_value());
}

TEST(ReadJsonIntegers, SignedReaderTakesEveryIntegerThatFitsIn64Bits) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // Both ends of the range are accepted. 9223372036854775808 is 2^63, one past INT64_MAX; it
  // parses as unsigned, and a plain cast would turn it negative instead of refusing it.
  const Case cases[] = {
      {"0", 0},
      {"-1", -1},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"-0", std::nullopt},
      {"1.5", std::nullopt},
      {"1e2", std::nullopt},
      {"\"5\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = read_json_i64(*parse_strict_json(c.text), "v");
    EXPECT_EQ(value.has_value(), c.value.has_value()) << c.text;
    if (value && c.value) {
      EXPECT_EQ(*value, *c.value) << c.text;
    }
  }
  EXPECT_EQ(read_json_i64(Json(-2), ""), -2);
}

// The shell's own commands and the dispatched ones read their arguments with this one reader.
TEST(ReadCommandArg, NamesTheArgumentAndTheCommandInEveryFailure) {
  struct Case {
    Json arguments;
    std::string error;
  };
  // Null and an array count as arguments without the key, so they give the same error as an empty
  // object. A key that is present but unsuitable ends in the reader's wording instead.
  const Case cases[] = {
      {Json::object(),
       "invalid args `id` for command `listen`: command listen missing required key id"},
      {nullptr, "invalid args `id` for command `listen`: command listen missing required key id"},
      {Json::array({1}),
       "invalid args `id` for command `listen`: command listen missing required key id"},
      {{{"id", "1"}},
       "invalid args `id` for command `listen`: invalid type: string \"1\", expected an integer"},
      {{{"id", 1.5}},
       "invalid args `id` for command `listen`: invalid value: floating point `1.5`, expected an "
       "integer"},
  };
  for (const Case& c : cases) {
    auto value = read_command_arg("listen", c.arguments, "id", read_json_i64);
    ASSERT_FALSE(value) << c.arguments.dump();
    EXPECT_EQ(value.error(), c.error);
  }
  EXPECT_EQ(read_command_arg("listen", Json{{"id", -3}}, "id", read_json_i64), -3);
}

// A wrong kind of value is an `invalid type`, while a number of the wrong sign or form is an
// `invalid value`. An empty path drops the prefix, and a list adds the index of the bad element,
// counted from 0.
TEST(ReadJson, MessagesSayWhereWhatWasFoundAndWhatWasExpected) {
  EXPECT_EQ(read_json_string(Json(5), "url").error(),
            "url: invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_json_string(Json(nullptr), "").error(), "invalid type: null, expected a string");
  EXPECT_EQ(read_json_u64(*parse_strict_json("-1"), "").error(),
            "invalid value: integer `-1`, expected a non-negative integer");
  EXPECT_EQ(read_json_u64(Json(1.5), "index").error(),
            "index: invalid value: floating point `1.5`, expected a non-negative integer");
  EXPECT_EQ(read_json_string_list(*parse_strict_json(R"(["a", 2])"), "words").error(),
            "words[1]: invalid type: integer `2`, expected a string");
}

TEST(RecordFields, ReadsObjectsByExactKeyAndArraysByPosition) {
  // The order here sets the array positions: in [1, 2], `a` is 1, `b` is 2 and `c` is absent.
  constexpr std::string_view kFields[] = {"a", "b", "c"};
  struct Case {
    const char* text;
    // The shortest array accepted: [1, 2] passes with 0 but is refused with 3. An array longer
    // than the field list is refused too.
    std::size_t min_array;
    std::optional<std::vector<std::optional<int>>> fields;  // nullopt: refused
  };
  const Case cases[] = {
      {R"({"a": 1, "c": 3, "other": 9})", 0, {{1, std::nullopt, 3}}},
      {R"({"A": 1})", 0, {{std::nullopt, std::nullopt, std::nullopt}}},
      {"[1, 2]", 0, {{1, 2, std::nullopt}}},
      {"[]", 0, {{std::nullopt, std::nullopt, std::nullopt}}},
      {"[1, 2]", 3, std::nullopt},
      {"[1, 2, 3, 4]", 0, std::nullopt},
      {"\"abc\"", 0, std::nullopt},
      {"null", 0, std::nullopt},
      // Only a repeated field is refused; a repeated unknown key is skipped like any other.
      {R"({"a": 1, "b": 2, "a": 3})", 0, std::nullopt},
      {R"({"x": 1, "c": 3, "x": 2})", 0, {{std::nullopt, std::nullopt, 3}}},
  };
  for (const Case& c : cases) {
    // Keep lets repeated keys reach record_fields, which judges them itself. By default the parser
    // would refuse those texts, and this dereference would have no value to read.
    const Json value = *parse_strict_json(c.text, DuplicateKeys::Keep);
    auto members = record_fields(value, "rec", kFields, c.min_array);
    ASSERT_EQ(members.has_value(), c.fields.has_value()) << c.text;
    if (!members) continue;
    for (std::size_t i = 0; i < 3; ++i) {
      // Null stands for an absent field, so it is tested before get<int>() and compared as
      // nullopt.
      const Json* member = (*members)[i];
      std::optional<int> got;
      if (member != nullptr) got = member->get<int>();
      EXPECT_EQ(got, (*c.fields)[i]) << c.text << " field " << i;
    }
  }
}

}  // namespace
}  // namespace tavrik
