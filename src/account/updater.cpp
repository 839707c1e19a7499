/*
 * Finds a newer release from a manifest, downloads its package, checks the signature and swaps the
 * contents into the application folder, reporting progress as JSON status texts. The free
 * functions at the end drive an Updater taken from the UpdateEnvironment: check() turns the
 * manifest into an AvailableUpdate, which download_and_install() then consumes. Versions and keys
 * are parsed in obtain(), so later steps rely on them being well formed. Bytes are held in memory
 * until the signature and signed version match, and only then reach a staging folder. The
 * environment's installing flag lets one installation run at a time.
 */
#include "account/updater.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "account/update_package.h"
#include "base/log.h"
#include "base/result.h"
#include "base/strict_json.h"
#include "context/semantic_version.h"
#include "infra/remove_tree.h"
#include "net/http_client.h"

namespace tavrik {

namespace fs = std::filesystem;

namespace {

// Caps the manifest's body at 65536 bytes; the package download has its own, separate limit.
constexpr std::size_t kManifestLimit = 64 * 1024;

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty: an empty one matches everywhere and the loop
// would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// A staging folder of our own in the application folder, removed with what it holds at the end.
class StagingFolder {
 public:
  static Result<StagingFolder, std::string> create(const fs::path& folder) {
    // The folder is made inside the application folder because swap_into opens it there by name
    // and moves entries with renames, which cannot cross file systems.
    std::string pattern = (folder / (std::string(kUpdateStagingPrefix) + "XXXXXX")).string();
    // mkdtemp writes the chosen letters into the buffer itself, so afterwards the pattern holds
    // the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(std::error_code(errno, std::system_category()).message());
    }
    return StagingFolder(pattern);
  }
  // The source is left with an empty path, which its destructor takes as nothing to remove;
  // otherwise the folder would be deleted when the temporary returned by create goes away.
  StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~StagingFolder() {
    if (path_.empty()) return;
    if (auto removed = remove_tree(path_); !removed) log::error("WARNING: {}", removed.error());
  }
  const fs::path& path() const { return path_; }
  // Left in place: it holds what the next start needs to undo a swap.
  void keep() { path_.clear(); }

 private:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace

// Fails on the first missing, mistyped or unacceptable field, so a returned update has a version
// that parses and an address that is_allowed_download_url accepts. The signature is only read as a
// string here; it is checked against the package after the download.
Result<AvailableUpdate, std::string> parse_update_manifest(std::string_view body) {
  auto json = parse_strict_json(body);
  if (!json) return std::unexpected("invalid release manifest: " + json.error());
  if (!json->is_object()) {
    return std::unexpected("invalid release manifest: " +
                           invalid_type_message(*json, "", "an object"));
  }
  AvailableUpdate update;
  // Each name is paired with the member it fills, so one loop gives all three fields the same
  // checks and error texts.
  std::pair<std::string_view, std::string*> fields[] = {
      {"version", &update.version}, {"url", &update.url}, {"signature", &update.signature}};
  for (auto& [name, out] : fields) {
    auto it = json->find(name);
    if (it == json->end()) {
      return std::unexpected("invalid release manifest: " + missing_field_message("", name));
    }
    auto value = read_json_string(*it, name);
    if (!value) return std::unexpected("invalid release manifest: " + value.error());
    *out = *std::move(value);
  }
  if (auto version = parse_semantic_version(update.version); !version) {
    return std::unexpected("invalid release manifest: " + version.error());
  }
  if (!is_allowed_download_url(update.url)) {
    return std::unexpected("invalid release manifest: the package address must use https");
  }
  return update;
}

std::string update_manifest_url(std::string_view endpoint_template, std::string_view version) {
  std::string url(endpoint_template);
  replace_all(url, "{{target}}", kUpdateTarget);
  replace_all(url, "{{arch}}", kUpdateArch);
  replace_all(url, "{{current_version}}", version);
  return url;
}

bool is_allowed_download_url(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // The brackets stay, as the loopback comparison expects "[::1]". With no closing bracket, npos
    // + 1 wraps to 0 and the empty host is refused.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return is_loopback_host(host);
}

Updater::Updater(UpdaterSettings settings, MinisignPublicKey key)
    : settings_(std::move(settings)), key_(key) {}

Result<std::unique_ptr<Updater>, std::string> Updater::obtain(UpdaterSettings settings) {
  if (settings.endpoint_template.empty()) return std::unexpected("no update endpoint configured");
  if (settings.public_key.empty()) return std::unexpected("no update public key configured");
  auto key = parse_minisign_public_key(settings.public_key);
  if (!key) return std::unexpected("the update public key is not valid: " + key.error());
  // The parsed value is dropped; the call is here for its error, so that check() can use the
  // current version without testing it again.
  TRY(parse_semantic_version(settings.current_version));
  return std::unique_ptr<Updater>(new Updater(std::move(settings), *key));
}

// An empty optional means there is nothing to install: either the server answered 204 or the
// offered version is not newer. Other statuses than 200 are errors.
Result<std::optional<AvailableUpdate>, std::string> Updater::check() {
  HttpClientOptions options;
  options.timeout = settings_.check_timeout;
  options.connect_timeout = settings_.connect_timeout;
  auto client = TRY(HttpClient::create(options));
  HttpRequest request;
  request.url = update_manifest_url(settings_.endpoint_template, settings_.current_version);
  request.max_body_bytes = kManifestLimit;
  auto response = client->perform(request);
  if (!response) return std::unexpected(response.error().message);
  if (response->status == 204) return std::nullopt;
  if (response->status != 200) {
    return std::unexpected(fmt::format("the update server answered {}: {}",
                                       status_text(response->status),
                                       body_excerpt(response->body)));
  }
  auto update = TRY(parse_update_manifest(response->body));
  const auto current = parse_semantic_version(settings_.current_version);
  const auto offered = parse_semantic_version(update.version);
  // Both dereferences hold because obtain() and parse_update_manifest() have parsed these same
  // strings. With 1.4.0 installed, an offer of 1.4.0 or 1.3.9 gives nothing and 1.5.0 is returned.
  if (compare_precedence(*offered, *current) <= 0) return std::nullopt;
  return update;
}

// Both callbacks are called without a test, so each must hold a function. A failure up to the
// extraction leaves the installed files untouched.
Result<void, std::string> Updater::download_and_install(
    const AvailableUpdate& update,
    const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
    const std::function<void()>& on_downloaded) {
  // Said before the download, so nobody waits for a package that cannot be installed.
  if (::access(settings_.app_folder.c_str(), W_OK) != 0) {
    return std::unexpected("the application folder " + settings_.app_folder.string() +
                           " is not writable");
  }
  HttpClientOptions options;
  options.timeout = std::chrono::milliseconds(0);
  options.connect_timeout = settings_.connect_timeout;
  // The check timeout is not used for the package; a minimum speed over a stall time is passed
  // instead, so the limit does not depend on the package's size.
  options.low_speed_bytes = settings_.min_bytes_per_second;
  options.low_speed_time = settings_.stall_time;
  auto client = TRY(HttpClient::create(options));

  std::string package;
  HttpRequest request;
  request.url = update.url;
  request.max_body_bytes = kMaxPackageBytes;
  request.on_body = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
    package.append(chunk);
    on_chunk(chunk.size(), total);
    return true;
  };
  auto response = client->perform(request);
  if (!response) return std::unexpected("download failed: " + response.error().message);
  if (response->status != 200) {
    return std::unexpected("download failed: " + status_text(response->status));
  }
  on_downloaded();

  // Must come before extraction, so that unverified bytes never reach the archive reader or the
  // disk.
  auto comment = TRY(verify_minisign(package, update.signature, key_));
  const auto signed_version = trusted_comment_version(comment);
  // The manifest carries no signature of its own, so its version is compared with the one in the
  // signed comment. A package signed for 1.0.0 but announced as 2.0.0 is refused here. The
  // comparison is by text, not by precedence.
  if (!signed_version || *signed_version != update.version) {
    return std::unexpected("the package is signed for version " +
                           signed_version.value_or("(none)") + ", not " + update.version);
  }

  auto staging = StagingFolder::create(settings_.app_folder);
  if (!staging) {
    return std::unexpected("the application folder " + settings_.app_folder.string() +
                           " is not writable: " + staging.error());
  }
  auto names = TRY(extract_package(package, staging->path()));
  // Entries dropped here stay in the staging folder and are deleted with it.
  std::erase_if(names, [&](const std::string& name) {
    return is_kept_from_packages(name, settings_.own_files);
  });
  auto swapped = swap_into(settings_.app_folder, staging->path(), names);
  std::error_code ec;
  // After a failed swap, a remaining journal means that the staging folder may hold the only copy
  // of replaced entries, so it must survive for recovery. In the other cases its destructor
  // removes it, along with the old version after a success.
  if (!swapped && fs::exists(settings_.app_folder / kUpdateJournalName, ec)) staging->keep();
  return swapped;
}

std::string serialize_update_status(const UpdateStatus& status) {
  auto text = [](const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
  };
  // Absent values are written as null rather than left out, so a reader finds the same five keys
  // in every status.
  Json json = Json::object();
  json["status"] = status.status;
  json["version"] = text(status.version);
  json["current_version"] = text(status.current_version);
  // JSON has no notation for NaN or infinity, so such a progress becomes null.
  json["progress"] =
      status.progress && std::isfinite(*status.progress) ? Json(*status.progress) : Json(nullptr);
  json["error"] = text(status.error);
  // Error texts can carry bytes from a server's answer; invalid UTF-8 is replaced here instead of
  // making dump throw.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Takes the status by value to fill in the current version, which callers therefore leave unset.
void emit_status(const UpdateEnvironment& env, UpdateStatus status) {
  status.current_version = env.current_version;
  if (env.emit) env.emit(serialize_update_status(status));
}

}  // namespace

Result<bool, std::string> check_for_updates(const UpdateEnvironment& env) {
  emit_status(env, {.status = "checking"});
  auto updater = env.obtain();
  if (!updater) return std::unexpected("Updater error: " + updater.error());
  auto found = (*updater)->check();
  if (!found) {
    std::string text = "Failed to check for updates: " + found.error();
    log::error("{}", text);
    emit_status(env, {.status = "error", .error = text});
    return std::unexpected(text);
  }
  if (!*found) {
    log::info("{}", fmt::format("App is up to date (version {})", env.current_version));
    emit_status(env, {.status = "up-to-date"});
    return false;
  }
  log::info("{}",
            fmt::format("Update available: {} -> {}", env.current_version, (*found)->version));
  emit_status(env, {.status = "available", .version = (*found)->version});
  return true;
}

namespace {

Result<void, std::string> install_and_restart(const UpdateEnvironment& env) {
  auto updater = env.obtain();
  if (!updater) return std::unexpected("Updater error: " + updater.error());
  // The manifest is fetched again, so what gets installed is the release offered now, which may
  // differ from the one an earlier check announced.
  auto found = (*updater)->check();
  if (!found) return std::unexpected("Failed to check for updates: " + found.error());
  if (!*found) return std::unexpected("No update available");
  const AvailableUpdate update = **found;

  emit_status(env, {.status = "downloading", .version = update.version, .progress = 0.0});
  std::uint64_t received = 0;
  auto installed = (*updater)->download_and_install(
      update,
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        // The callback gives the length of one chunk, so the sum is kept here. 5000000 bytes of
        // 20000000 give 25.0; an unknown or zero total gives 0.0, which also avoids dividing by
        // zero.
        received += length;
        const double progress = total && *total > 0 ? static_cast<double>(received) /
                                                          static_cast<double>(*total) * 100.0
                                                    : 0.0;
        emit_status(env,
                    {.status = "downloading", .version = update.version, .progress = progress});
      },
      [] { log::info("{}", "Download finished, installing..."); });
  if (!installed) {
    std::string text = "Failed to install update: " + installed.error();
    log::error("{}", text);
    emit_status(env, {.status = "error", .error = text});
    return std::unexpected(text);
  }
  log::info("{}", "Update installed successfully, restarting...");
  emit_status(env, {.status = "ready", .version = update.version, .progress = 100.0});
  if (env.restart) env.restart();
  return {};
}

}  // namespace

Result<void, std::string> install_update(const UpdateEnvironment& env) {
  // Two installations at once would swap into one folder under one journal. After a success the
  // slot stays taken: the restart into the new version is on its way.
  if (env.installing->exchange(true)) return std::unexpected(std::string(kInstallRunning));
  auto installed = install_and_restart(env);
  // Frees the slot after a failure so that the user can try again. The flag is reached through a
  // pointer, and the guard works only between callers whose environments share it.
  if (!installed) env.installing->store(false);
  return installed;
}

// Unlike check_for_updates, this emits a status only when an update is available; a failed check
// goes to the log and is not shown.
void auto_check_for_updates(const UpdateEnvironment& env) {
  log::info("{}", "Auto-checking for updates...");
  auto updater = env.obtain();
  if (!updater) return;
  auto found = (*updater)->check();
  if (!found) {
    log::error("{}", "Auto-update check failed (silently): " + found.error());
    return;
  }
  if (!*found) {
    log::info("{}", "App is up to date");
    return;
  }
  log::info("{}",
            fmt::format("Update available: {} -> {}", env.current_version, (*found)->version));
  emit_status(env, {.status = "available", .version = (*found)->version});
}

}  // namespace tavrik
