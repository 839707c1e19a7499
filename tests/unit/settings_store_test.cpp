/*
 * Tests the settings record as text and as a file. serialize_config and parse_config convert
 * between AppConfig and JSON without touching the disk, while load_config and save_config add the
 * file rules: a refused file is moved aside, and a save replaces the old file whole or leaves it
 * as it was. The last two take no path, so a TempAppDir must be alive before they are called.
 * Loading starts from the defaults and changes only what the file gives, which is why most
 * expectations are a default AppConfig with a few fields set.
 */
#include "core/settings_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/result.h"
#include "infra/write_atomic.h"
#include "support/scoped_file_size_limit.h"
#include "support/temp_app_dir.h"

namespace tavrik {
namespace {

using testing::TempAppDir;

// config.json as written for the default settings.
constexpr std::string_view kDefaultConfigText = R"({
  "microphone_id": "",
  "hotkey": "F9",
  "cancel_hotkey": "Escape",
  "language": "fr",
  "notification_sound": "notification",
  "notification_volume": 100,
  "overlay_bg": "violet",
  "wave_color": "cyan",
  "wave_effect": "default",
  "show_timer": true,
  "overlay_position": "center",
  "key_sequence": {
    "enabled": true,
    "steps": [
      {
        "modifiers": [
          "Ctrl"
        ],
        "key": "V"
      }
    ],
    "delay_ms": 50
  },
  "warm_capture_enabled": false,
  "enable_agc": true,
  "history_enabled": true,
  "ui_language": "",
  "format_newline_after_sentence": false,
  "format_remove_repetitions": false,
  "format_remove_words": []
})";

// Every field away from its default, with texts that need escaping and non-ASCII letters.
AppConfig unusual_config() {
  AppConfig c;
  c.microphone_id = "Micro « Périphérique » 日本";
  c.hotkey = "Ctrl+Shift+KeyK";
  // One space is not an empty text, so loading keeps it instead of putting "Escape" back.
  c.cancel_hotkey = " ";
  c.language = "auto";
  c.notification_sound = "chime";
  // The largest value a 32-bit unsigned field holds; one more is refused on loading.
  c.notification_volume = 4294967295u;
  c.overlay_bg = "say \"hi\"\\";
  c.wave_color = "tab\there";
  c.wave_effect = "line\nbreak\x01";
  c.show_timer = false;
  c.overlay_position = "cursor";
  // Has steps, since loading would swap an empty list for the default sequence. The first step has
  // no modifiers and the second has two.
  c.key_sequence = KeySequence{false, {{{}, "Enter"}, {{"Ctrl", "Shift"}, "Insert"}}, 0};
  c.warm_capture_enabled = true;
  c.enable_agc = false;
  c.history_enabled = false;
  c.ui_language = "de";
  c.format_newline_after_sentence = true;
  c.format_remove_repetitions = true;
  // The empty word in the middle must survive: only certain text fields get a default for "", not
  // entries of this list.
  c.format_remove_words = {"euh", "", "ähm"};
  return c;
}

TEST(SettingsStore, DefaultsSerialiseToTheGoldenText) {
  auto text = serialize_config(AppConfig{});
  ASSERT_TRUE(text.has_value());
  // Compares the whole text, so indentation, field order and the missing final newline are all
  // fixed.
  EXPECT_EQ(*text, kDefaultConfigText);
  EXPECT_EQ(parse_config(kDefaultConfigText), AppConfig{});
}

TEST(SettingsStore, EveryFieldSurvivesARoundTripAndTextStaysUtf8) {
  const AppConfig config = unusual_config();
  auto text = serialize_config(config);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"microphone_id\": \"Micro « Périphérique » 日本\""), std::string::npos);
  EXPECT_NE(text->find(R"("overlay_bg": "say \"hi\"\\")"), std::string::npos);
  EXPECT_NE(text->find(R"("wave_effect": "line\nbreak\u0001")"), std::string::npos);
  EXPECT_NE(text->back(), '\n');
  // Loading must not "repair" anything here: no replaced text is empty, the sequence has steps.
  EXPECT_EQ(parse_config(*text), config);
}

TEST(SettingsStore, TextThatIsNotUtf8CannotBeSerialised) {
  AppConfig config;
  // 0xC3 opens a two-byte UTF-8 character and needs a second byte from 0x80 to 0xBF; 0x28 is a
  // plain "(", so the text is malformed. The failure must come back as an error value, not as an
  // exception.
  config.microphone_id = "\xC3\x28";
  auto text = serialize_config(config);
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().starts_with("Failed to serialize config: ")) << text.error();
}

// A settings file and what loading makes of it: nullopt for a refused file (defaults).
struct LoadCase {
  const char* name;
  std::string text;
  // Applied to a default record to get the expected one. A change that does nothing is not the
  // same as nullopt: both load as the defaults, but only nullopt means that the file is refused
  // and set aside.
  std::optional<std::function<void(AppConfig&)>> expected_change;
};

// Numbers are judged by how they are written as well as by value: 100.0 and 1e2 are refused
// although both equal 100. Texts with a NUL byte pass their length, because a std::string made
// from a plain literal stops at the first NUL; 25 is 16 bytes of object, the NUL and 8 bytes after
// it.
std::vector<LoadCase> load_cases() {
  // For files that are accepted but leave every field at its default.
  auto same = [](AppConfig&) {};
  return {
      {"empty object", "{}", same},
      {"whitespace around the object", " \r\n\t{}\n\n", same},
      {"empty file", "", std::nullopt},
      {"only whitespace", "\n", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"trailing comma", R"({"hotkey": "F2",})", std::nullopt},
      {"trailing text", R"({"hotkey": "F2"} x)", std::nullopt},
      {"broken JSON", R"({"hotkey": )", std::nullopt},
      {"not UTF-8", "{\"microphone_id\": \"\xFF\"}", std::nullopt},
      {"a string at the root", R"("F9")", std::nullopt},
      {"null at the root", "null", std::nullopt},
      {"partial object",
       R"({"hotkey": "F2", "notification_volume": 250, "format_remove_words": ["euh"]})",
       [](AppConfig& c) {
         // Fields the file does not name keep their defaults, and 250 is taken as it stands, not
         // cut to 100.
         c.hotkey = "F2";
         c.notification_volume = 250;
         c.format_remove_words = {"euh"};
       }},
      {"members in any order", R"({"ui_language": "es", "microphone_id": "USB"})",
       [](AppConfig& c) {
         c.ui_language = "es";
         c.microphone_id = "USB";
       }},
      {"unknown member of any kind is skipped",
       R"({"future": {"deep": [1, {"x": null}]}, "language": "de"})",
       [](AppConfig& c) { c.language = "de"; }},
      {"keys are case-sensitive", R"({"Hotkey": "F1"})", same},
      {"duplicate member", R"({"hotkey": "F2", "hotkey": "F3"})", std::nullopt},
      {"duplicate member inside the key sequence",
       R"({"key_sequence": {"enabled": true, "enabled": false, "steps": [], "delay_ms": 1}})",
       std::nullopt},
      {"duplicate member inside a step",
       R"({"key_sequence": {"enabled": true, "steps": [{"key": "V", "modifiers": [], "key": "C"}],
           "delay_ms": 1}})",
       std::nullopt},
      // Repeats that touch no settings field are none of the reader's business.
      {"an unknown member written twice", R"({"future": 1, "hotkey": "F2", "future": [2]})",
       [](AppConfig& c) { c.hotkey = "F2"; }},
      {"a repeated key inside an unknown member",
       R"({"future": {"a": 1, "a": 2}, "language": "de"})",
       [](AppConfig& c) { c.language = "de"; }},
      {"an unknown member of the key sequence written twice",
       R"({"key_sequence": {"x": 1, "enabled": false, "x": 2, "steps": [[[], "C"]],
           "delay_ms": 5}})",
       [](AppConfig& c) {
         // The repeated "x" is skipped because it is no known member, while a repeated "enabled"
         // would refuse the whole file. The step [[], "C"] is the array form: modifiers first,
         // then the key.
         c.key_sequence = {false, {{{}, "C"}}, 5};
       }},
      {"text after a NUL byte", std::string("{\"hotkey\": \"F2\"}\0{\"x\": 1}", 25), std::nullopt},
      {"a NUL byte at the end", std::string("{}\0", 3), std::nullopt},
      {"empty texts take their defaults",
       R"({"hotkey": "", "cancel_hotkey": "", "language": "", "notification_sound": "",
           "overlay_bg": "", "wave_color": "", "wave_effect": "", "overlay_position": ""})",
       same},
      {"a text of spaces stays", R"({"hotkey": " "})", [](AppConfig& c) { c.hotkey = " "; }},
      {"empty microphone, UI language and word list stay",
       R"({"microphone_id": "", "ui_language": "", "format_remove_words": []})", same},
      {"a key sequence without steps becomes the default one",
       R"({"key_sequence": {"enabled": false, "steps": [], "delay_ms": 0}})", same},
      {"key sequence written as an array",
       R"({"key_sequence": [false, [[["Shift"], "Insert"], {"key": "Enter", "modifiers": []}], 10]})",
       [](AppConfig& c) {
         // The file writes one step as an array and the other as an object with its members
         // swapped; both forms may stand in the same list.
         c.key_sequence = {false, {{{"Shift"}, "Insert"}, {{}, "Enter"}}, 10};
       }},
      {"key sequence without delay_ms",
       R"({"key_sequence": {"enabled": true, "steps": [{"modifiers": [], "key": "V"}]}})",
       std::nullopt},
      {"key sequence array of two values", R"({"key_sequence": [true, []]})", std::nullopt},
      {"step without key",
       R"({"key_sequence": {"enabled": true, "steps": [{"modifiers": []}], "delay_ms": 1}})",
       std::nullopt},
      {"step array of three values",
       R"({"key_sequence": {"enabled": true, "steps": [[[], "V", 1]], "delay_ms": 1}})",
       std::nullopt},
      {"modifier that is not a string",
       R"({"key_sequence": {"enabled": true, "steps": [[[1], "V"]], "delay_ms": 1}})",
       std::nullopt},
      {"volume 250", R"({"notification_volume": 250})",
       [](AppConfig& c) { c.notification_volume = 250; }},
      {"volume at the top of the range", R"({"notification_volume": 4294967295})",
       [](AppConfig& c) { c.notification_volume = 4294967295u; }},
      {"volume above the range", R"({"notification_volume": 4294967296})", std::nullopt},
      {"volume as a float", R"({"notification_volume": 100.0})", std::nullopt},
      {"volume with an exponent", R"({"notification_volume": 1e2})", std::nullopt},
      {"negative volume", R"({"notification_volume": -1})", std::nullopt},
      {"volume minus zero", R"({"notification_volume": -0})", std::nullopt},
      {"volume as a string", R"({"notification_volume": "100"})", std::nullopt},
      {"delay as a float",
       R"({"key_sequence": {"enabled": true, "steps": [[[], "V"]], "delay_ms": 5.5}})",
       std::nullopt},
      {"null for a text", R"({"microphone_id": null})", std::nullopt},
      {"string for a flag", R"({"show_timer": "true"})", std::nullopt},
      {"number for a flag", R"({"enable_agc": 1})", std::nullopt},
      {"word list holding a number", R"({"format_remove_words": ["a", 1]})", std::nullopt},
      {"array form with the first two values", R"(["Micro USB", "Ctrl+F2"])",
       [](AppConfig& c) {
         // Values fill the fields by position and the rest keep their defaults. A short array is
         // fine here, unlike in save_settings, which wants all 19 values; one too many is refused
         // in both.
         c.microphone_id = "Micro USB";
         c.hotkey = "Ctrl+F2";
       }},
      {"empty array form", "[]", same},
      {"array form with twenty values",
       R"(["", "F9", "Escape", "fr", "pop", 100, "violet", "cyan", "default", true, "center",
           [true, [[["Ctrl"], "V"]], 50], false, true, true, "", false, false, [], "extra"])",
       std::nullopt},
      {"array form with a wrong type", R"(["", 9])", std::nullopt},
  };
}

TEST(LoadConfig, ReadsWhatTheFileRulesAllowAndRefusesTheRestWhole) {
  for (const LoadCase& c : load_cases()) {
    SCOPED_TRACE(c.name);
    // A new folder for each case: a config.json.bad left by an earlier refusal would push the next
    // copy to a numbered name and fail the check below.
    TempAppDir dir;
    dir.write("config.json", c.text);
    ::testing::internal::CaptureStderr();
    const AppConfig loaded = load_config();
    const std::string warnings = ::testing::internal::GetCapturedStderr();

    AppConfig expected;
    // A refused file leaves expected at the defaults, with nothing kept from the part that could
    // be read.
    if (c.expected_change) (*c.expected_change)(expected);
    EXPECT_EQ(loaded, expected);
    // parse_config must agree with load_config on which texts are refused, since the loader's
    // result alone cannot tell a refusal from a file of defaults.
    EXPECT_EQ(parse_config(c.text).has_value(), c.expected_change.has_value());
    // A refused file is kept aside under a new name, so nothing the user wrote is lost.
    EXPECT_EQ(dir.exists("config.json.bad"), !c.expected_change.has_value());
    // The refused file is moved, not copied, so config.json is gone afterwards.
    EXPECT_EQ(dir.exists("config.json"), c.expected_change.has_value());
    if (c.expected_change) {
      EXPECT_EQ(warnings, "");
    } else {
      EXPECT_EQ(dir.read("config.json.bad"), c.text);
      EXPECT_TRUE(warnings.starts_with("WARNING: " + dir.file("config.json").string())) << warnings;
      // One newline means one warning line, however the refused text itself is broken up.
      EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1);
    }
  }
}

TEST(LoadConfig, AFileWithHalfAMillionUnknownMembersStillLoads) {
  // Such a file once held start-up for minutes: every member was looked up before it was added.
  std::string text = "{";
  // Each name is different, so a search through the members read so far would cost ever more as
  // the object grows. No time limit is checked; a return of that cost would show as a very slow
  // test.
  for (int i = 0; i < 500'000; ++i) text += "\"unknown" + std::to_string(i) + "\": [],";
  // The only known member comes last, so it is found only if the reader gets through everything
  // before it.
  text += R"("hotkey": "F2"})";
  TempAppDir dir;
  dir.write("config.json", text);
  AppConfig expected;
  expected.hotkey = "F2";
  EXPECT_EQ(load_config(), expected);
}

TEST(LoadConfig, MissingFileGivesTheDefaultsAndWritesNothing) {
  TempAppDir dir;
  ::testing::internal::CaptureStderr();
  const AppConfig loaded = load_config();
  // A missing file is the normal first start, not a refusal, so there is no warning.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(loaded, AppConfig{});
  // Empty stands for no interface language chosen yet, so loading must not fill one in as it does
  // for other empty texts.
  EXPECT_TRUE(loaded.ui_language.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LoadConfig, AnUnreadableFileGivesTheDefaultsAndIsSetAside) {
  TempAppDir dir;
  // A folder cannot be read as a file even by root, whom permission bits would not stop.
  std::filesystem::create_directory(dir.file("config.json"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_config(), AppConfig{});
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  // Moving aside is a rename, which works for a folder as well and frees the name config.json.
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("config.json.bad")));
  // The next save can now write the file.
  EXPECT_TRUE(save_config(AppConfig{}).has_value());
}

TEST(LoadConfig, ALaterBrokenFileIsKeptBesideTheEarlierCopies) {
  TempAppDir dir;
  // With the plain name taken, the copies from the loop start at .1.
  dir.write("config.json.bad", "older");
  // Each round writes a new broken file, and load_config takes the next free number: "{oops" goes
  // to .1, "{again" to .2 and "[third" to .3.
  for (const std::string text : {"{oops", "{again", "[third"}) {
    dir.write("config.json", text);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_config(), AppConfig{});
    const std::string warning = ::testing::internal::GetCapturedStderr();
    // The warning must name the copy that was really made, since that is how the user finds the
    // old settings again.
    EXPECT_TRUE(warning.ends_with("kept it as " +
                                  dir.file(text == "{oops"    ? "config.json.bad.1"
                                           : text == "{again" ? "config.json.bad.2"
                                                              : "config.json.bad.3")
                                      .string() +
                                  "\n"))
        << warning;
  }
  // Read after all the rounds, so a later copy that overwrote an earlier one would be caught.
  EXPECT_EQ(dir.read("config.json.bad"), "older");
  EXPECT_EQ(dir.read("config.json.bad.1"), "{oops");
  EXPECT_EQ(dir.read("config.json.bad.2"), "{again");
  EXPECT_EQ(dir.read("config.json.bad.3"), "[third");
  EXPECT_FALSE(dir.exists("config.json"));
}

TEST(SaveConfig, WritesTheFileAtomicallyAndReloadsTheSameRecord) {
  TempAppDir dir;
  // Not valid JSON, which must not matter: a save replaces the old file without needing to
  // understand it.
  dir.write("config.json", "old");
  ASSERT_TRUE(save_config(unusual_config()).has_value());
  EXPECT_EQ(dir.read("config.json"), *serialize_config(unusual_config()));
  // The temporary file must be gone, having become config.json through the rename.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
  // Readable and writable by the owner alone, with no rights for the group or others.
  EXPECT_EQ(std::filesystem::status(dir.file("config.json")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(load_config(), unusual_config());
}

TEST(SaveConfig, ReturnsTheWriteErrorAndKeepsThePreviousFile) {
  TempAppDir dir;
  dir.write("config.json", std::string(kDefaultConfigText));
  // Declared outside the block so that the result outlives the size limit, and the checks run with
  // normal writing restored.
  Result<void, std::string> saved;
  {
    // The record takes well over 100 bytes as text, so the write breaks off part of the way
    // through, much as on a full disk.
    testing::ScopedFileSizeLimit disk_full(100);
    saved = save_config(unusual_config());
  }
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(
      saved.error().starts_with("Failed to write temp file " + dir.file("config.tmp.").string()))
      << saved.error();
  EXPECT_TRUE(saved.error().ends_with(": File too large")) << saved.error();
  // The write failed on the temporary file, before any rename, so the previous settings are
  // untouched to the last byte.
  EXPECT_EQ(dir.read("config.json"), kDefaultConfigText);
  // The half-written temporary file is removed on failure too, so failed saves do not pile up in
  // the folder.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace tavrik
