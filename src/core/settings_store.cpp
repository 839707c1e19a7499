/*
 * Turns the settings record into JSON and back, and moves it between memory and config.json.
 * Loading runs from strict parsing through app_config_from_json, which reads one field at a time,
 * to replace_empty_values; saving runs from app_config_to_json through indented text to
 * write_atomic. No state is kept here, so protecting the live record is left to the caller. The
 * name tables, the writer and the readers spell out the same fields separately and have to change
 * together.
 */
#include "core/settings_store.h"

#include <fmt/format.h>

#include <array>

#include "base/result.h"
#include "base/strict_json.h"
#include "core/app_dir.h"
#include "infra/file_loader.h"
#include "infra/write_atomic.h"

namespace tavrik {

namespace {

// The order matters: app_config_from_json walks this table with a running index, so each name must
// stand where its field is read. Index 5, for example, is read as an unsigned number and index 11
// as a key sequence. Swapping two text names would still compile but would exchange their values
// on loading.
constexpr std::array<std::string_view, 19> kConfigFields = {"microphone_id",
                                                            "hotkey",
                                                            "cancel_hotkey",
                                                            "language",
                                                            "notification_sound",
                                                            "notification_volume",
                                                            "overlay_bg",
                                                            "wave_color",
                                                            "wave_effect",
                                                            "show_timer",
                                                            "overlay_position",
                                                            "key_sequence",
                                                            "warm_capture_enabled",
                                                            "enable_agc",
                                                            "history_enabled",
                                                            "ui_language",
                                                            "format_newline_after_sentence",
                                                            "format_remove_repetitions",
                                                            "format_remove_words"};
// key_sequence_from_json picks these by literal index, so a reordering here must be repeated
// there.
constexpr std::array<std::string_view, 3> kKeySequenceFields = {"enabled", "steps", "delay_ms"};
constexpr std::array<std::string_view, 2> kKeyStepFields = {"modifiers", "key"};

// Reads the member at `index` into `out` with `read`; an absent member is an error only when
// `required`. Returns false and sets `error` on failure.
template <class T, class Read>
bool read_field(const std::vector<const Json*>& members, std::span<const std::string_view> names,
                std::size_t index, std::string_view what, bool required, Read&& read, T& out,
                std::string& error) {
  // These pointers refer to members of the parsed value, which must stay alive until the read is
  // done. A null pointer marks an absent field.
  const Json* member = members[index];
  if (member == nullptr) {
    if (required) error = missing_field_message(what, names[index]);
    // An absent optional field counts as success and leaves out alone, so it keeps the default
    // from its member initializer: a missing notification_volume stays 100.
    return !required;
  }
  // The reader gets the full path of the field, so an error deep inside a nested record still
  // names its place.
  auto value = read(*member, json_path(what, names[index]));
  if (!value) {
    error = std::move(value.error());
    return false;
  }
  // Assigned only after a successful read; a failed one leaves the old value in out.
  out = std::move(*value);
  return true;
}

Result<KeyStep, std::string> key_step_from_json(const Json& value, std::string_view what) {
  // The minimum equals the field count, so a step written as an array needs both of its elements.
  auto members = TRY(record_fields(value, what, kKeyStepFields, kKeyStepFields.size()));
  KeyStep step;
  std::string error;
  // The || chain stops at the first failed read, so error holds that problem and no later one.
  if (!read_field(members, kKeyStepFields, 0, what, true, read_json_string_list, step.modifiers,
                  error) ||
      !read_field(members, kKeyStepFields, 1, what, true, read_json_string, step.key, error)) {
    return std::unexpected(std::move(error));
  }
  return step;
}

// Has the same shape as the simple readers, which lets read_field treat the whole list of steps as
// one field.
Result<std::vector<KeyStep>, std::string> key_steps_from_json(const Json& value,
                                                              std::string_view what) {
  return read_json_list<KeyStep>(value, what, key_step_from_json);
}

Json key_sequence_to_json(const KeySequence& sequence) {
  // Created as an array, so a sequence without steps is written as [] and not as null.
  Json steps = Json::array();
  for (const KeyStep& step : sequence.steps) {
    steps.push_back(Json{{"modifiers", step.modifiers}, {"key", step.key}});
  }
  return Json{
      {"enabled", sequence.enabled}, {"steps", std::move(steps)}, {"delay_ms", sequence.delay_ms}};
}

void replace_if_empty(std::string& text, std::string_view fallback) {
  if (text.empty()) text = fallback;
}

}  // namespace

// Serves both as the initial value in AppConfig and as the replacement for a sequence without
// steps, so the two cases give the same result.
KeySequence default_key_sequence() {
  return KeySequence{.enabled = true, .steps = {KeyStep{{"Ctrl"}, "V"}}, .delay_ms = 50};
}
std::string default_wave_color() { return "cyan"; }
std::string default_wave_effect() { return "default"; }
std::string default_overlay_position() { return "center"; }

// Invalid UTF-8 in a text is not noticed here; it surfaces when serialize_config dumps the value.
Json app_config_to_json(const AppConfig& c) {
  return Json{{"microphone_id", c.microphone_id},
              {"hotkey", c.hotkey},
              {"cancel_hotkey", c.cancel_hotkey},
              {"language", c.language},
              {"notification_sound", c.notification_sound},
              {"notification_volume", c.notification_volume},
              {"overlay_bg", c.overlay_bg},
              {"wave_color", c.wave_color},
              {"wave_effect", c.wave_effect},
              {"show_timer", c.show_timer},
              {"overlay_position", c.overlay_position},
              {"key_sequence", key_sequence_to_json(c.key_sequence)},
              {"warm_capture_enabled", c.warm_capture_enabled},
              {"enable_agc", c.enable_agc},
              {"history_enabled", c.history_enabled},
              {"ui_language", c.ui_language},
              {"format_newline_after_sentence", c.format_newline_after_sentence},
              {"format_remove_repetitions", c.format_remove_repetitions},
              {"format_remove_words", c.format_remove_words}};
}

// All three fields are required even when the settings file is read leniently. A file may leave
// out key_sequence, but one that holds only "enabled" is refused.
Result<KeySequence, std::string> key_sequence_from_json(const Json& value, std::string_view what) {
  auto members = TRY(record_fields(value, what, kKeySequenceFields, kKeySequenceFields.size()));
  KeySequence sequence;
  std::string error;
  if (!read_field(members, kKeySequenceFields, 0, what, true, read_json_bool, sequence.enabled,
                  error) ||
      !read_field(members, kKeySequenceFields, 1, what, true, key_steps_from_json, sequence.steps,
                  error) ||
      !read_field(members, kKeySequenceFields, 2, what, true, read_json_u32, sequence.delay_ms,
                  error)) {
    return std::unexpected(std::move(error));
  }
  return sequence;
}

Result<AppConfig, std::string> app_config_from_json(const Json& value, FieldPresence presence) {
  const bool required = presence == FieldPresence::Required;
  // With a minimum of 0, a file holding an array of three values sets microphone_id, hotkey and
  // cancel_hotkey and leaves the other fields at their defaults.
  auto members = TRY(record_fields(value, "", kConfigFields, required ? kConfigFields.size() : 0));
  const auto& m = members;
  const std::span<const std::string_view> names = kConfigFields;
  AppConfig c;
  std::string e;
  // Each read below advances this by one. The && chain runs left to right, so the five leading
  // texts take 0 to 4 and the volume takes 5. A new field must be added at the same position in
  // the chain and in kConfigFields.
  std::size_t i = 0;
  auto text = [&](std::string& out) {
    return read_field(m, names, i++, "", required, read_json_string, out, e);
  };
  auto flag = [&](bool& out) {
    return read_field(m, names, i++, "", required, read_json_bool, out, e);
  };
  // Reads in field order, so the first problem reported is the first in that order.
  bool ok =
      text(c.microphone_id) && text(c.hotkey) && text(c.cancel_hotkey) && text(c.language) &&
      text(c.notification_sound) &&
      read_field(m, names, i++, "", required, read_json_u32, c.notification_volume, e) &&
      text(c.overlay_bg) && text(c.wave_color) && text(c.wave_effect) && flag(c.show_timer) &&
      text(c.overlay_position) &&
      read_field(m, names, i++, "", required, key_sequence_from_json, c.key_sequence, e) &&
      flag(c.warm_capture_enabled) && flag(c.enable_agc) && flag(c.history_enabled) &&
      text(c.ui_language) && flag(c.format_newline_after_sentence) &&
      flag(c.format_remove_repetitions) &&
      read_field(m, names, i++, "", required, read_json_string_list, c.format_remove_words, e);
  // The partly filled record is dropped, so a caller gets a complete one or an error.
  if (!ok) return std::unexpected(std::move(e));
  return c;
}

// microphone_id and ui_language are left out because an empty text has a meaning for them.
void replace_empty_values(AppConfig& c) {
  replace_if_empty(c.hotkey, kDefaultHotkey);
  replace_if_empty(c.cancel_hotkey, kDefaultCancelHotkey);
  replace_if_empty(c.language, "fr");
  replace_if_empty(c.notification_sound, "notification");
  replace_if_empty(c.overlay_bg, "violet");
  replace_if_empty(c.wave_color, default_wave_color());
  replace_if_empty(c.wave_effect, default_wave_effect());
  replace_if_empty(c.overlay_position, default_overlay_position());
  // The other members are replaced too: disabled, no steps and 200 ms becomes enabled, Ctrl+V and
  // 50 ms.
  if (c.key_sequence.steps.empty()) c.key_sequence = default_key_sequence();
}

Result<std::string, std::string> serialize_config(const AppConfig& config) {
  try {
    // The strict handler makes dump throw on invalid UTF-8 instead of altering the text; the catch
    // turns that into an error result.
    return app_config_to_json(config).dump(2, ' ', /*ensure_ascii=*/false,
                                           Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Failed to serialize config: {}", e.what()));
  }
}

Result<AppConfig, std::string> parse_config(std::string_view text) {
  // Only a repeat of a settings field is an error; unknown members may hold anything valid.
  auto value = TRY(parse_strict_json(text, DuplicateKeys::Keep));
  auto config = TRY(app_config_from_json(value, FieldPresence::File));
  // Done here and not in app_config_from_json, so a direct caller of that function gets empty
  // texts back as they were given.
  replace_empty_values(config);
  return config;
}

// Parsing is all or nothing: a single setting of the wrong type, such as a text for show_timer,
// gives the defaults for every setting.
AppConfig load_config_from(const std::filesystem::path& path) {
  return load_or_set_aside(path, kMaxConfigFileBytes, parse_config).value_or(AppConfig{});
}

Result<void, std::string> save_config_to(const std::filesystem::path& path,
                                         const AppConfig& config) {
  // Serialized first, so a failure returns before write_atomic is called.
  auto text = TRY(serialize_config(config));
  return write_atomic(path, text);
}

AppConfig load_config() { return load_config_from(app_dir() / "config.json"); }

Result<void, std::string> save_config(const AppConfig& config) {
  return save_config_to(app_dir() / "config.json", config);
}

}  // namespace tavrik
