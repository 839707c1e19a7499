// The settings record is written twice: AppConfig on the native side and settings_model.ts in the
// page (whose defaults the page's unit tests also use as the stored record). This holds the
// page's field list and defaults, and the browser suite's stored record, to the native ones, so
// no side can gain, lose or reorder a field, or change a default, alone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/json.h"
#include "base/strict_json.h"
#include "core/settings_store.h"
#include "support/command_output.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;

// The exports of a page module, bundled by the page's own esbuild and printed as JSON by node.
Json page_module_exports(const fs::path& module) {
  const fs::path ui = fs::path(TAVRIK_SOURCE_DIR) / "ui";
  const std::string js = R"JS(
const [esbuild, entry] = process.argv.slice(2);
const built = require(esbuild).buildSync({
  entryPoints: [entry], bundle: true, write: false, format: "cjs", platform: "node",
  logLevel: "silent",
});
const loaded = { exports: {} };
new Function("module", "exports", "require", built.outputFiles[0].text)(loaded, loaded.exports, require);
process.stdout.write(JSON.stringify(loaded.exports));
)JS";
  std::string name = (fs::temp_directory_path() / "tavrik_settings_schema.XXXXXX.cjs").string();
  const int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) return nullptr;
  ::close(fd);
  std::ofstream(name) << js;
  const std::string command = "node " + name + " '" + (ui / "node_modules/esbuild").string() +
                              "' '" + (ui / module).string() + "'";
  const std::string out = testing::run_command(command).output;
  fs::remove(name);
  Json parsed = Json::parse(out, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << out;
  return parsed;
}

TEST(SettingsSchema, ThePageHoldsTheNativeFieldsInOrderWithTheirDefaults) {
  const Json page = page_module_exports("src/views/settings/settings_model.ts");
  ASSERT_TRUE(page.contains("SETTINGS_KEYS") && page.contains("DEFAULT_SETTINGS")) << page.dump();
  const Json native = app_config_to_json(AppConfig{});

  Json native_keys = Json::array();
  for (const auto& [key, value] : native.items()) native_keys.push_back(key);
  EXPECT_EQ(page["SETTINGS_KEYS"], native_keys);

  // The page never sends an empty interface language: until one is chosen it shows French.
  Json expected = native;
  ASSERT_EQ(expected["ui_language"], "");
  expected["ui_language"] = "fr";
  Json page_defaults = Json::object();
  for (const Json& key : native_keys) {
    const std::string name = key.get<std::string>();
    if (page["DEFAULT_SETTINGS"].contains(name))
      page_defaults[name] = page["DEFAULT_SETTINGS"][name];
  }
  EXPECT_EQ(page_defaults, expected);
  EXPECT_EQ(page["DEFAULT_SETTINGS"].size(), native_keys.size()) << page["DEFAULT_SETTINGS"].dump();
}

// The record the browser suite's stand-in native side answers with.
TEST(SettingsSchema, TheBrowserSuitesRecordIsOneTheNativeReaderTakesWhole) {
  std::ifstream file(fs::path(TAVRIK_SOURCE_DIR) / "ui/tests/browser/native_settings.json");
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  auto parsed = parse_strict_json(text);
  ASSERT_TRUE(parsed) << parsed.error();
  auto config = app_config_from_json(*parsed, FieldPresence::Required);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(app_config_to_json(*config), *parsed);
}

}  // namespace
}  // namespace tavrik
