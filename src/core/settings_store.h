#pragma once
// The nineteen user settings: the record, its defaults, and config.json in the application folder.
// Exactly one live AppConfig exists (AppState::app_config); everybody else copies from it under
// its mutex.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tavrik {

inline constexpr const char* kDefaultHotkey = "F9";
// A settings file holds a few KiB; far larger ones (kept loadable for hand-edited files full of
// unknown members) would cost hundreds of MB to parse.
inline constexpr std::size_t kMaxConfigFileBytes = 16 * 1024 * 1024;
inline constexpr const char* kDefaultCancelHotkey = "Escape";

struct KeyStep {
  std::vector<std::string> modifiers;
  std::string key;
  bool operator==(const KeyStep&) const = default;
};

struct KeySequence {
  bool enabled = true;
  std::vector<KeyStep> steps;
  std::uint32_t delay_ms = 50;
  bool operator==(const KeySequence&) const = default;
};

KeySequence default_key_sequence();  // enabled, Ctrl+V, 50 ms
std::string default_wave_color();
std::string default_wave_effect();
std::string default_overlay_position();

// Field order is the order of the keys in config.json and in get_settings.
struct AppConfig {
  std::string microphone_id;  // empty: the system's default input device
  std::string hotkey = kDefaultHotkey;
  std::string cancel_hotkey = kDefaultCancelHotkey;
  std::string language = "fr";
  std::string notification_sound = "notification";
  std::uint32_t notification_volume = 100;
  std::string overlay_bg = "violet";
  std::string wave_color = default_wave_color();
  std::string wave_effect = default_wave_effect();
  bool show_timer = true;
  std::string overlay_position = default_overlay_position();
  KeySequence key_sequence = default_key_sequence();
  bool warm_capture_enabled = false;
  bool enable_agc = true;
  bool history_enabled = true;
  std::string ui_language;  // empty: not chosen yet (first launch)
  bool format_newline_after_sentence = false;
  bool format_remove_repetitions = false;
  std::vector<std::string> format_remove_words;
  bool operator==(const AppConfig&) const = default;
};

// How a record is read. File: every member optional (absent ones take their default) and an
// array form may stop early. Required (the save_settings argument): every member must be there
// and an array form must hold every field. Nested key sequences and steps are complete in both.
enum class FieldPresence { File, Required };

// The JSON form: every field in field order, key sequence and steps as objects.
Json app_config_to_json(const AppConfig& config);
Result<AppConfig, std::string> app_config_from_json(const Json& value, FieldPresence presence);
Result<KeySequence, std::string> key_sequence_from_json(const Json& value, std::string_view what);

// Gives the empty texts that must not stay empty their defaults, and a key sequence without
// steps the whole default sequence. Loading applies it after a successful read.
void replace_empty_values(AppConfig& config);

// The text of config.json (two-space indent, UTF-8 unescaped, no line feed at the end), or
// "Failed to serialize config: {}".
Result<std::string, std::string> serialize_config(const AppConfig& config);
// Reads config.json text strictly, then replace_empty_values; the error says why it was refused.
Result<AppConfig, std::string> parse_config(std::string_view text);

// Reads the settings from `path`. Never fails: a missing file gives the defaults silently; a file
// that exists but cannot be read or parsed also gives the defaults, and is first set aside as
// "<name>.bad" beside it (one warning line on standard error) so a later save cannot destroy
// the user's text. Never writes `path` itself.
AppConfig load_config_from(const std::filesystem::path& path);
// Writes config through write_atomic; its error texts come back unchanged.
Result<void, std::string> save_config_to(const std::filesystem::path& path,
                                         const AppConfig& config);

// The same for app_dir()/config.json. The caller of save_config holds the settings mutex.
AppConfig load_config();
Result<void, std::string> save_config(const AppConfig& config);

}  // namespace tavrik
