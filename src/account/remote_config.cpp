/*
 * Obtains a RemoteConfig from the cache file or the service and turns it into the JSON answer for
 * the caller. Both sources pass through read_config_object, so they follow the same type rules.
 * get_remote_config tries load_cached_config, then fetch_remote_config, which rewrites the cache
 * after a successful parse, and finally falls back to a default-constructed value.
 * get_cached_remote_config leaves out the network step. Both compute version_ok at answer time; it
 * is not part of the cache.
 */
#include "account/remote_config.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <limits>

#include "base/ignore.h"
#include "base/json.h"
#include "base/log.h"
#include "base/result.h"
#include "base/strict_json.h"
#include "infra/file_loader.h"
#include "infra/write_atomic.h"
#include "net/http_client.h"

namespace tavrik {

namespace {

// A configuration document is a few hundred bytes; more is refused.
constexpr std::size_t kConfigAnswerLimit = 64 * 1024;

const log::Logger kLog("RemoteConfig");

// The text goes in as an argument to a fixed "{}" format, so braces in a URL or an error message
// are not taken for format fields.
void print_out(std::string_view line) { kLog.info("{}", line); }
void print_err(std::string_view line) { kLog.error("{}", line); }

// Starts from the struct's defaults and overwrites only the keys present; the first bad value ends
// the read with its error. `what` is the path prefix for messages: empty for a service answer,
// "config" for the object nested in the cache file.
Result<RemoteConfig, std::string> read_config_object(const Json& json, std::string_view what) {
  if (!json.is_object()) return std::unexpected(invalid_type_message(json, what, "an object"));
  RemoteConfig config;
  if (auto it = json.find("maintenance"); it != json.end()) {
    auto value = TRY(read_json_bool(*it, json_path(what, "maintenance")));
    config.maintenance = value;
  }
  if (auto it = json.find("min_version"); it != json.end()) {
    auto value = TRY(read_json_string(*it, json_path(what, "min_version")));
    config.min_version = std::move(value);
  }
  // Null counts as absent here because config_json writes null when there is no message; a cached
  // configuration without one must read back.
  if (auto it = json.find("message"); it != json.end() && !it->is_null()) {
    auto value = TRY(read_json_string(*it, json_path(what, "message")));
    config.message = std::move(value);
  }
  return config;
}

Json config_json(const RemoteConfig& config) {
  Json json = Json::object();
  json["maintenance"] = config.maintenance;
  json["min_version"] = config.min_version;
  json["message"] = config.message ? Json(*config.message) : Json(nullptr);
  return json;
}

// With the replace handler, invalid UTF-8 in a string becomes U+FFFD instead of making dump throw.
// An indent of -1 gives compact output.
std::string dump(const Json& json, int indent = -1) {
  return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// The version numbers of a text: pieces that do not read as unsigned 32-bit numbers are dropped.
std::array<std::uint64_t, 3> version_numbers(std::string_view text) {
  // Zero-filled, so "2.1" yields {2, 1, 0}.
  std::array<std::uint64_t, 3> numbers{};
  std::size_t found = 0;
  std::size_t start = 0;
  // `<=` lets the empty piece after a trailing dot be visited; the last piece sets start to size +
  // 1, which ends the loop.
  while (start <= text.size() && found < numbers.size()) {
    std::size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    bool ok = !piece.empty();
    std::uint64_t value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after each digit, so value is at most 2^32 - 1 before the next multiplication and
      // the 64-bit arithmetic cannot wrap, however long the piece.
      if (value > std::numeric_limits<std::uint32_t>::max()) {
        ok = false;
        break;
      }
    }
    // A dropped piece takes no slot, so later numbers move up: "1.2.3-beta.4" gives {1, 2, 4}.
    if (ok) numbers[found++] = value;
    start = end + 1;
  }
  return numbers;
}

}  // namespace

Result<RemoteConfig, std::string> parse_remote_config(std::string_view text) {
  auto json = TRY(parse_strict_json(text));
  return read_config_object(json, "");
}

bool is_version_supported(std::string_view min_version, std::string_view app_version) {
  // Arrays compare element by element from the left, as numbers: "1.10.0" meets a minimum of
  // "1.9.5" because 10 > 9. A minimum with no readable number becomes {0, 0, 0}, which every
  // version meets.
  return version_numbers(app_version) >= version_numbers(min_version);
}

std::string serialize_cached_config(const RemoteConfig& config, std::uint64_t fetched_at) {
  Json json = Json::object();
  json["config"] = config_json(config);
  json["fetched_at"] = fetched_at;
  return dump(json, 2);
}

Result<CachedConfig, std::string> parse_cached_config(std::string_view text) {
  auto json = TRY(parse_strict_json(text));
  if (!json.is_object()) return std::unexpected(invalid_type_message(json, "", "an object"));
  auto config = json.find("config");
  auto fetched_at = json.find("fetched_at");
  if (config == json.end()) return std::unexpected(missing_field_message("", "config"));
  if (fetched_at == json.end()) return std::unexpected(missing_field_message("", "fetched_at"));
  auto read_config = TRY(read_config_object(*config, "config"));
  auto stamp = TRY(read_json_u64(*fetched_at, "fetched_at"));
  return CachedConfig{std::move(read_config), stamp};
}

std::optional<RemoteConfig> load_cached_config(const std::filesystem::path& folder,
                                               std::uint64_t now) {
  auto content = read_existing_file(folder / kRemoteConfigCacheFile, kMaxRemoteConfigCacheBytes);
  // A failed read and an absent content both count as no cache.
  if (!content || !*content) return std::nullopt;
  auto cached = parse_cached_config(**content);
  if (!cached) return std::nullopt;
  // The subtraction is unsigned, so a stamp ahead of the clock would wrap to a huge age without
  // this check. With a stamp of 1000, now = 1299 gives age 299 and the cache is used; now = 1300
  // gives 300 and it is not.
  const std::uint64_t age = cached->fetched_at > now ? 0 : now - cached->fetched_at;
  if (age >= kRemoteConfigCacheTtlSecs) return std::nullopt;
  return std::move(cached->config);
}

void save_cached_config(const std::filesystem::path& folder, const RemoteConfig& config,
                        std::uint64_t now) {
  // Replaced by rename like every file of ours: a link or a FIFO planted at the name is replaced,
  // never written through or waited on.
  ignore_failure(
      write_atomic(folder / kRemoteConfigCacheFile, serialize_cached_config(config, now)),
      "a cache that is not written only means the next call fetches again");
}

std::string serialize_remote_config_response(const RemoteConfig& config, bool version_ok) {
  Json json = config_json(config);
  json["version_ok"] = version_ok;
  return dump(json);
}

std::optional<RemoteConfig> fetch_remote_config(const RemoteConfigSettings& settings) {
  const std::string url = settings.api_base_url + std::string(kRemoteConfigPath);
  print_out("Fetching from " + url);
  auto client = HttpClient::create(HttpClientOptions{settings.timeout});
  if (!client) {
    print_err("Network error: " + client.error());
    return std::nullopt;
  }
  HttpRequest request;
  request.url = url;
  request.headers = {{"X-App-Version", std::string(kAppVersion)},
                     {"X-Hardware-ID", settings.hardware_id()}};
  request.max_body_bytes = kConfigAnswerLimit;
  auto response = (*client)->perform(request);
  if (!response) {
    // A head that arrived before the body failed still names the status.
    if (response.error().status &&
        (*response.error().status < 200 || *response.error().status > 299)) {
      print_err("HTTP error: " + status_text(*response.error().status));
    } else if (response.error().status) {
      // A 2xx status inside an error means the head was fine but the body could not be taken in,
      // so it is reported as a parse error, not a network one.
      print_err("Parse error: " + response.error().message);
    } else {
      print_err("Network error: " + response.error().message);
    }
    return std::nullopt;
  }
  if (response->status < 200 || response->status > 299) {
    print_err("HTTP error: " + status_text(response->status));
    return std::nullopt;
  }
  auto config = parse_remote_config(response->body);
  if (!config) {
    print_err("Parse error: " + config.error());
    return std::nullopt;
  }
  print_out("Fetched successfully");
  // Reached only with a parsed configuration, so a failed fetch leaves the existing cache file
  // alone. The clock is read after the answer arrives, and only the known fields are stored, not
  // the raw body.
  save_cached_config(settings.folder, *config, settings.now());
  return *std::move(config);
}

std::string get_remote_config(const RemoteConfigSettings& settings) {
  const std::string fingerprint = settings.hardware_id();  // taken on every call, first
  RemoteConfigSettings with_id = settings;
  // The copy of the settings returns the string already taken, so a fetch does not compute the
  // fingerprint a second time.
  with_id.hardware_id = [fingerprint] { return fingerprint; };
  std::optional<RemoteConfig> config = load_cached_config(settings.folder, settings.now());
  if (config) {
    print_out("Using cached config");
  } else {
    config = fetch_remote_config(with_id);
    if (!config) {
      print_out("Using default config (API unreachable)");
      // The defaults are not saved, so the next call tries the service again instead of serving
      // them for the cache's lifetime.
      config = RemoteConfig{};
    }
  }
  return serialize_remote_config_response(*config, is_version_supported(config->min_version));
}

std::string get_cached_remote_config(const std::filesystem::path& folder, std::uint64_t now) {
  // A missing, unreadable or expired cache gives the defaults: no maintenance, minimum "1.0.0" and
  // no message.
  const RemoteConfig config = load_cached_config(folder, now).value_or(RemoteConfig{});
  return serialize_remote_config_response(config, is_version_supported(config.min_version));
}

}  // namespace tavrik
