/*
 * Checks how the remote configuration is parsed, compared with the app version, cached on disk and
 * fetched over HTTP. The plain tests call the parsing, serializing and cache functions directly
 * with fixed times; the fixture tests go through get_remote_config against a local account
 * emulator. That path reads the hardware id, tries the cache in the folder, and on a miss requests
 * /api/config, stores a good reply or answers with the defaults. Emulator, folder and settings are
 * shared by the calls within a test, so a reply must be set before the call meant to receive it.
 */
#include "account/remote_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/unique_fd.h"
#include "support/account_emulator.h"
#include "support/captured_output.h"
#include "support/temp_app_dir.h"

namespace tavrik {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kNow = 1'700'000'000;

TEST(VersionGate, ComparesTheFirstThreeNumbers) {
  struct Case {
    const char* min_version;
    bool ok;
  };
  // The app reports 1.0.0 (see the X-App-Version check below), so a minimum passes when it is no
  // higher than that. A part that is not a plain number cannot raise the minimum: "v2.0.0" and
  // 4294967296, one past the 32-bit range, both pass. A leading plus or zeros still parse, so
  // "007.0.0" is 7 and fails.
  const Case cases[] = {
      {"1.0.0", true},     {"1.0", true},
      {"1", true},         {"", true},
      {"0.9.99", true},    {"1.0.1", false},
      {"1.1", false},      {"2", false},
      {"1.0.0.9", true},   {"1.0.0-beta", true},
      {"v2.0.0", true},    {"1..1", false},
      {"+1.+0.+1", false}, {"1.4294967296.0", true},
      {" 1.0.1", true},    {"007.0.0", false},
      {"1.-1.5", false},   {"abc", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_version_supported(c.min_version), c.ok) << c.min_version;
}

TEST(RemoteConfigJson, KeysAreOptionalAndStrictlyTyped) {
  EXPECT_EQ(parse_remote_config("{}"), RemoteConfig{});
  EXPECT_EQ(
      parse_remote_config(R"( {"maintenance":true,"min_version":"2.0","message":"m","x":1} )"),
      (RemoteConfig{true, "2.0", "m"}));
  // A null message equals an absent one, while a null min_version is refused below. Unknown keys
  // are ignored, yet repeating one still fails the parse.
  EXPECT_EQ(parse_remote_config(R"({"message":null})"), RemoteConfig{});
  for (const char* bad : {R"({"min_version":null})", R"({"maintenance":"yes"})", R"({"message":3})",
                          R"({"a":1,"a":2})", "[]", "{} x", ""}) {
    EXPECT_FALSE(parse_remote_config(bad)) << bad;
  }
}

TEST(RemoteConfigCache, FileHasItsExactLayout) {
  EXPECT_EQ(serialize_cached_config(RemoteConfig{}, 42),
            "{\n  \"config\": {\n    \"maintenance\": false,\n    \"min_version\": \"1.0.0\",\n"
            "    \"message\": null\n  },\n  \"fetched_at\": 42\n}");
  // The verdict is passed in by the caller and written as given; serializing does not compare
  // versions.
  EXPECT_EQ(serialize_remote_config_response({true, "1.2", "hi"}, false),
            R"({"maintenance":true,"min_version":"1.2","message":"hi","version_ok":false})");
}

TEST(RemoteConfigCache, IsFreshForLessThan300Seconds) {
  testing::TempAppDir dir;
  const RemoteConfig config{true, "1.0.1", "m"};
  struct Case {
    std::uint64_t fetched_at;
    bool fresh;
  };
  // The age limit is exclusive: 299 seconds is fresh, 300 is stale. A timestamp 1000 seconds in
  // the future also counts as fresh, so a clock set back does not discard the copy.
  const Case cases[] = {{kNow - 299, true}, {kNow - 300, false}, {kNow + 1000, true}, {0, false}};
  for (const Case& c : cases) {
    save_cached_config(dir.path(), config, c.fetched_at);
    EXPECT_EQ(load_cached_config(dir.path(), kNow).has_value(), c.fresh) << c.fetched_at;
  }
  // A clock before 1970 reads as 0: every readable copy is fresh.
  save_cached_config(dir.path(), config, 5);
  EXPECT_EQ(load_cached_config(dir.path(), 0), config);

  // Keys missing from a cached config take their defaults, just as in a server reply.
  dir.write("remote_config_cache.json",
            R"({"config":{},"fetched_at":)" + std::to_string(kNow) + "}");
  EXPECT_EQ(load_cached_config(dir.path(), kNow), RemoteConfig{});
  // A missing or negative timestamp, cut-off JSON and a byte that is not UTF-8 all read as no
  // cache.
  for (const char* bad :
       {R"({"config":{}})", R"({"config":{},"fetched_at":-1})", "{\"config\":{},", "\xFF"}) {
    dir.write("remote_config_cache.json", bad);
    EXPECT_FALSE(load_cached_config(dir.path(), kNow)) << bad;
  }
  // The file still holds the last bad text from the loop, so this answer comes from the defaults.
  EXPECT_EQ(get_cached_remote_config(dir.path(), kNow),
            R"({"maintenance":false,"min_version":"1.0.0","message":null,"version_ok":true})");
}

// Points the settings at an emulator and a temporary folder of its own for each test. The
// hardware_id callback captures this and counts its calls, so the settings must not outlive the
// fixture.
class RemoteConfigFetch : public ::testing::Test {
 protected:
  RemoteConfigFetch() {
    settings.api_base_url = server.base_url();
    settings.folder = dir.path();
    settings.hardware_id = [this] {
      ++fingerprint_reads;
      return std::string(64, 'a');
    };
    settings.now = [] { return kNow; };
  }
  // Returns the JSON answer; the console output is captured on every call but handed over only
  // when asked for.
  std::string get(testing::CapturedOutput* printed = nullptr) {
    std::string answer;
    auto out = testing::capture_output([&] { answer = get_remote_config(settings); });
    if (printed != nullptr) *printed = out;
    return answer;
  }

  testing::AccountEmulator server;
  testing::TempAppDir dir;
  RemoteConfigSettings settings;
  int fingerprint_reads = 0;
};

TEST_F(RemoteConfigFetch, FetchesOnceThenServesTheCache) {
  server.cloud.set_config_reply({200, R"({"maintenance":true,"min_version":"1.0.1","x":1})"});
  testing::CapturedOutput printed;
  EXPECT_EQ(get(&printed),
            R"({"maintenance":true,"min_version":"1.0.1","message":null,"version_ok":false})");
  EXPECT_EQ(printed.out, "[RemoteConfig] Fetching from " + server.base_url() +
                             "/api/config\n[RemoteConfig] Fetched successfully\n");
  // The cache is written from the parsed config, so the unknown key x is gone, and it is stamped
  // with the time from settings.now.
  EXPECT_EQ(dir.read("remote_config_cache.json"),
            serialize_cached_config({true, "1.0.1", std::nullopt}, kNow));
  ASSERT_TRUE(server.wait_for("/api/config", 1));  // recorded once answered
  const auto requests = server.emulator.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-App-Version"), "1.0.0");
  EXPECT_EQ(requests[0].header("X-Hardware-ID"), std::string(64, 'a'));
  EXPECT_FALSE(requests[0].header("Authorization"));

  // With the server now failing, a second request would yield the defaults; the unchanged answer
  // and request count prove the cache was used.
  server.cloud.set_config_reply({500, "{}"});
  EXPECT_EQ(get(&printed),
            R"({"maintenance":true,"min_version":"1.0.1","message":null,"version_ok":false})");
  EXPECT_EQ(printed.out, "[RemoteConfig] Using cached config\n");
  EXPECT_EQ(server.count("/api/config"), 1u);
  EXPECT_EQ(fingerprint_reads, 2);  // taken on every call, before the cache
}

TEST_F(RemoteConfigFetch, FailuresGiveTheDefaultsAndLeaveTheCache) {
  // At 1000 seconds old this copy forces a fetch, and its values differ from the defaults, so
  // serving it by mistake would show.
  save_cached_config(dir.path(), {true, "9", "old"}, kNow - 1000);  // stale
  const std::string before = dir.read("remote_config_cache.json");
  const std::string defaults =
      R"({"maintenance":false,"min_version":"1.0.0","message":null,"version_ok":true})";
  struct Case {
    testing::ConfigReply reply;
    std::string error_line;
  };
  // Even 304 is an error here and does not revive the stale copy. The parse case gives only a
  // prefix, since the parser's own text follows it.
  const Case cases[] = {
      {{304, ""}, "[RemoteConfig] HTTP error: 304 Not Modified\n"},
      {{404, "{}"}, "[RemoteConfig] HTTP error: 404 Not Found\n"},
      {{500, "{}"}, "[RemoteConfig] HTTP error: 500 Internal Server Error\n"},
      {{200, R"({"min_version":null})"}, "[RemoteConfig] Parse error: "},
  };
  for (const Case& c : cases) {
    server.cloud.set_config_reply(c.reply);
    testing::CapturedOutput printed;
    EXPECT_EQ(get(&printed), defaults);
    EXPECT_TRUE(printed.err.starts_with(c.error_line)) << printed.err;
    EXPECT_TRUE(printed.out.ends_with("[RemoteConfig] Using default config (API unreachable)\n"));
    EXPECT_EQ(dir.read("remote_config_cache.json"), before);
  }
}

TEST_F(RemoteConfigFetch, ASilentOrMissingServiceIsANetworkError) {
  // The reply is held for 600 ms against a 100 ms timeout, so the client gives up first.
  server.cloud.set_config_reply({200, "{}", 600ms});
  settings.timeout = 100ms;
  testing::CapturedOutput printed;
  get(&printed);
  EXPECT_TRUE(printed.err.starts_with("[RemoteConfig] Network error: ")) << printed.err;

  EXPECT_TRUE(server.wait_for("/api/config", 1));  // the slow answer, given up on

  // Nothing listens on this port, so the connection itself fails instead of timing out.
  settings.api_base_url = "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port());
  get(&printed);
  EXPECT_TRUE(printed.err.starts_with("[RemoteConfig] Network error: ")) << printed.err;
  EXPECT_FALSE(dir.exists("remote_config_cache.json"));
}

// The cache is replaced, never written through: a link planted at its name leaves its target
// alone, and a FIFO there neither blocks the write nor receives it.
TEST(RemoteConfigCache, ReplacesWhateverStandsAtItsName) {
  testing::TempAppDir dir;
  const RemoteConfig config{true, "2.0", "m"};
  const std::string text = serialize_cached_config(config, kNow);

  dir.write("elsewhere", "precious");
  std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("remote_config_cache.json"));
  save_cached_config(dir.path(), config, kNow);
  EXPECT_EQ(dir.read("elsewhere"), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("remote_config_cache.json")));
  EXPECT_EQ(dir.read("remote_config_cache.json"), text);

  std::filesystem::remove(dir.file("remote_config_cache.json"));
  ASSERT_EQ(::mkfifo(dir.file("remote_config_cache.json").c_str(), 0600), 0);
  // A reader holds the FIFO open, so that a writer that opened it would not block but pour the
  // cache into the pipe.
  UniqueFd reader(::open(dir.file("remote_config_cache.json").c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(reader);
  save_cached_config(dir.path(), config, kNow);
  char byte = 0;
  // The descriptor still refers to the old FIFO after its name is replaced. With no writer and no
  // data, read returns 0; leaked cache text would make it return 1.
  EXPECT_EQ(::read(reader.get(), &byte, 1), 0) << "the cache went into the FIFO";
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("remote_config_cache.json")));
  EXPECT_EQ(load_cached_config(dir.path(), kNow), config);
  EXPECT_EQ(std::filesystem::status(dir.file("remote_config_cache.json")).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(RemoteConfigFetch, AnUnwritableFolderFetchesEveryTimeWithoutAWord) {
  dir.write("file", "");
  settings.folder = dir.file("file");  // nothing can be created beneath a plain file
  server.cloud.set_config_reply({200, "{}"});
  testing::CapturedOutput printed;
  get(&printed);
  get(&printed);
  // With no copy saved, the second call has to go to the server again.
  EXPECT_TRUE(server.wait_for("/api/config", 2));
  EXPECT_EQ(printed.err, "");
}

}  // namespace
}  // namespace tavrik
