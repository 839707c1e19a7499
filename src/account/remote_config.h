#pragma once
// The remote configuration published by the service (maintenance flag, lowest accepted version,
// a message), cached for 300 s in remote_config_cache.json in the application folder, with the
// built-in defaults whenever the service cannot be used. Nothing is held in memory between
// calls: the cache file is the whole state.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "context/app_version.h"

namespace tavrik {

inline constexpr std::uint64_t kRemoteConfigCacheTtlSecs = 300;
inline constexpr std::chrono::seconds kRemoteConfigHttpTimeout{5};
inline constexpr std::string_view kRemoteConfigCacheFile = "remote_config_cache.json";
// The cache holds one answer of the service (at most 64 KiB) and its time.
inline constexpr std::size_t kMaxRemoteConfigCacheBytes = 256 * 1024;
inline constexpr std::string_view kRemoteConfigPath = "/api/config";

struct RemoteConfig {
  bool maintenance = false;
  std::string min_version = "1.0.0";
  std::optional<std::string> message;
  bool operator==(const RemoteConfig&) const = default;
};

// Every key optional (defaults above), unknown keys ignored; a repeated key or a value of the
// wrong type makes the document invalid.
Result<RemoteConfig, std::string> parse_remote_config(std::string_view text);

// Whether `app_version` is at least `min_version`: each split at ".", pieces that are not an
// unsigned 32-bit number ("+" allowed, nothing trimmed) dropped, the first three numbers
// compared with missing ones as 0.
bool is_version_supported(std::string_view min_version, std::string_view app_version = kAppVersion);

// The cache file's exact text: pretty JSON, two-space indent, no final line break.
std::string serialize_cached_config(const RemoteConfig& config, std::uint64_t fetched_at);
struct CachedConfig {
  RemoteConfig config;
  std::uint64_t fetched_at = 0;
};
Result<CachedConfig, std::string> parse_cached_config(std::string_view text);

// The cached configuration when the file exists, parses and is younger than 300 s at `now`
// (a fetched_at in the future counts as age 0). Never fails, prints nothing.
std::optional<RemoteConfig> load_cached_config(const std::filesystem::path& folder,
                                               std::uint64_t now);
// Writes the cache stamped `now` through write_atomic (its temporary file is
// remote_config_cache.tmp.*); every failure is dropped silently.
void save_cached_config(const std::filesystem::path& folder, const RemoteConfig& config,
                        std::uint64_t now);

// {"maintenance":…,"min_version":…,"message":…,"version_ok":…}, compact.
std::string serialize_remote_config_response(const RemoteConfig& config, bool version_ok);

struct RemoteConfigSettings {
  std::string api_base_url;
  std::filesystem::path folder;              // where the cache file lives
  std::function<std::string()> hardware_id;  // sent as "X-Hardware-ID"
  std::function<std::uint64_t()> now;        // wall-clock Unix seconds
  std::chrono::milliseconds timeout = kRemoteConfigHttpTimeout;
};

// The network step: GET {api}/api/config, the answer parsed and cached; logs with the
// "[RemoteConfig] " prefix. Nullopt after a network, HTTP or parse failure.
std::optional<RemoteConfig> fetch_remote_config(const RemoteConfigSettings& settings);

// The `get_remote_config` operation: a fresh cache, else the network, else the defaults; answers
// the response JSON. Blocks for at most the time-out: never on the main thread.
std::string get_remote_config(const RemoteConfigSettings& settings);

// The `get_cached_remote_config` operation: the fresh cache or the defaults; never the network.
std::string get_cached_remote_config(const std::filesystem::path& folder, std::uint64_t now);

}  // namespace tavrik
