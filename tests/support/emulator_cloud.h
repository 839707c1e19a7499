#pragma once
// The API's remote configuration and update endpoints, for the service emulator:
// - GET /api/config answers the scripted configuration reply (status, body, delay);
// - GET /api/updates/{target}/{arch}/{version} answers 204, or 200 with the manifest of the
//   release set (its package served at /downloads/tavrik.tar.gz on the same server);
// - GET /downloads/tavrik.tar.gz serves the package, with or without a Content-Length.
// Mount it on a cpp-httplib server with mount_cloud_endpoints; requests are recorded by the
// emulator itself.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace tavrik::testing {

struct ConfigReply {
  int status = 200;
  std::string body = "{}";
  std::chrono::milliseconds delay{0};
};

struct Release {
  std::string version;
  std::string package;        // the bytes served
  std::string signature;      // the manifest's "signature"
  bool announce_size = true;  // send a Content-Length with the package
  // Replaces the manifest's package address when set.
  std::optional<std::string> url;
  // Sends this many bytes of the package, then nothing more for `stall_for`.
  std::optional<std::size_t> stall_after;
  std::chrono::milliseconds stall_for{0};
};

class CloudEmulatorState {
 public:
  void set_config_reply(ConfigReply reply);
  // nullopt: the update endpoint answers 204.
  void set_release(std::optional<Release> release);
  // The update endpoint answers this status (and no manifest) instead.
  void set_update_status(std::optional<int> status);

  ConfigReply config_reply() const;
  std::optional<Release> release() const;
  std::optional<int> update_status() const;

 private:
  mutable std::mutex mutex_;
  ConfigReply config_;
  std::optional<Release> release_;
  std::optional<int> update_status_;
};

void mount_cloud_endpoints(httplib::Server& server, CloudEmulatorState& state);

}  // namespace tavrik::testing
