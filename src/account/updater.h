#pragma once
// Updates: the release manifest at the update endpoint, the signed package, its installation in
// the application folder and the restart, plus the three operations the application runs on them
// (check_for_updates, install_update, auto_check_for_updates) with their "update-status" events.
//
// The manifest: GET {endpoint} answers 204 (no update) or 200 with {"version", "url",
// "signature"}: a semantic version, the package's https address (http only to a loopback
// address) and its minisign signature. The package is verified before anything is written; its
// trusted comment must name the same version, so an older signed package cannot be passed off
// as the announced one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/minisign.h"
#include "base/json.h"
#include "base/result.h"

namespace tavrik {

inline constexpr std::chrono::seconds kUpdateCheckDelay{10};
inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kUpdateArch = "x86_64";
// A package larger than this is refused rather than held in memory.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;
// install_update's answer while another installation runs (or has installed and is restarting).
inline constexpr std::string_view kInstallRunning = "An update is already being installed";

struct AvailableUpdate {
  std::string version;
  std::string url;
  std::string signature;
};

// The 200 answer of the update endpoint.
Result<AvailableUpdate, std::string> parse_update_manifest(std::string_view body);

// {{target}}, {{arch}} and {{current_version}} of the endpoint template filled in.
std::string update_manifest_url(std::string_view endpoint_template, std::string_view version);

// An address a package may be fetched from: https, or http to a loopback address.
bool is_allowed_download_url(std::string_view url);

struct UpdaterSettings {
  std::string endpoint_template;  // the application context's updater endpoint
  std::string public_key;         // its public key (base64 minisign key)
  std::string current_version;
  std::filesystem::path app_folder;  // what the package replaces
  // The application's own files in that folder (settings, history, ...): never taken from a
  // package, whatever it carries.
  std::vector<std::string> own_files;
  std::chrono::milliseconds check_timeout{15000};
  std::chrono::milliseconds connect_timeout{15000};
  // The download is aborted when less than this arrives per second for `stall_time`.
  long min_bytes_per_second = 1024;
  std::chrono::seconds stall_time{30};
};

// The updater: finds, downloads, verifies and installs a release. Blocking; any thread but the
// main one.
class Updater {
 public:
  // Fails when the settings cannot work (no endpoint, no valid public key).
  static Result<std::unique_ptr<Updater>, std::string> obtain(UpdaterSettings settings);

  // Nullopt when the endpoint answers 204 or a version that is not newer.
  Result<std::optional<AvailableUpdate>, std::string> check();

  // Downloads (on_chunk per chunk: its length and the announced total), then on_downloaded,
  // verifies and installs. Nothing in the application folder changes unless the package verified.
  Result<void, std::string> download_and_install(
      const AvailableUpdate& update,
      const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_chunk,
      const std::function<void()>& on_downloaded);

 private:
  Updater(UpdaterSettings settings, MinisignPublicKey key);
  UpdaterSettings settings_;
  MinisignPublicKey key_;
};

// What the operations need around the updater.
struct UpdateEnvironment {
  std::function<Result<std::unique_ptr<Updater>, std::string>()> obtain;
  std::string current_version;
  // Sends "update-status"; failures are ignored.
  std::function<void(const std::string& payload_json)> emit;
  // Ends the process and starts the installed version; does not come back when it works.
  std::function<void()> restart;
  // Set while an installation runs; shared by every environment of one application.
  std::shared_ptr<std::atomic<bool>> installing = std::make_shared<std::atomic<bool>>(false);
};

struct UpdateStatus {
  std::string status;
  std::optional<std::string> version;
  std::optional<std::string> current_version;
  std::optional<double> progress;
  std::optional<std::string> error;
};
std::string serialize_update_status(const UpdateStatus& status);

// The commands' bodies: answer true/false, or the error text. install_update answers
// kInstallRunning, and sends nothing, while another installation of the same `installing` runs.
Result<bool, std::string> check_for_updates(const UpdateEnvironment& env);
Result<void, std::string> install_update(const UpdateEnvironment& env);
// The start-up check (after its 10 s wait, which the caller schedules).
void auto_check_for_updates(const UpdateEnvironment& env);

}  // namespace tavrik
