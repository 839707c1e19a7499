/*
 * Serves the configuration, the update manifest and the package download from replies that a test
 * sets. Setters and getters copy values under one mutex, and each route works on its own copy, so
 * a change made during a request takes effect from the next one. The manifest and download routes
 * both depend on the release: without one, the first answers 204 and the second 404.
 */
#include "support/emulator_cloud.h"

#include <httplib.h>

#include <thread>
#include <utility>

#include "base/json.h"

namespace tavrik::testing {

void CloudEmulatorState::set_config_reply(ConfigReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_ = std::move(reply);
}
void CloudEmulatorState::set_release(std::optional<Release> release) {
  std::lock_guard<std::mutex> lock(mutex_);
  release_ = std::move(release);
}
void CloudEmulatorState::set_update_status(std::optional<int> status) {
  std::lock_guard<std::mutex> lock(mutex_);
  update_status_ = status;
}
ConfigReply CloudEmulatorState::config_reply() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_;
}
std::optional<Release> CloudEmulatorState::release() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return release_;
}
std::optional<int> CloudEmulatorState::update_status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return update_status_;
}

void mount_cloud_endpoints(httplib::Server& server, CloudEmulatorState& state) {
  server.Get("/api/config", [&state](const httplib::Request&, httplib::Response& res) {
    // The copy lets the delay pass without holding the mutex.
    const ConfigReply reply = state.config_reply();
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
  });
  server.Get(R"(/api/updates/([^/]+)/([^/]+)/([^/]+))",
             [&state](const httplib::Request& req, httplib::Response& res) {
               // A forced status wins over a release that is set, so the manifest is not built at
               // all.
               if (auto status = state.update_status()) {
                 res.status = *status;
                 res.set_content("update service trouble", "text/plain");
                 return;
               }
               const std::optional<Release> release = state.release();
               if (!release) {
                 res.status = 204;
                 return;
               }
               Json manifest = Json::object();
               manifest["version"] = release->version;
               // Without a URL of its own, the release points back to this server under the host
               // and port the client used, so the download works on whichever port the server
               // listens.
               manifest["url"] = release->url.value_or("http://" + req.get_header_value("Host") +
                                                       "/downloads/tavrik.tar.gz");
               manifest["signature"] = release->signature;
               manifest["notes"] = "test release";
               res.set_content(manifest.dump(), "application/json");
             });
  server.Get("/downloads/tavrik.tar.gz", [&state](const httplib::Request&, httplib::Response& res) {
    const std::optional<Release> release = state.release();
    if (!release) {
      res.status = 404;
      return;
    }
    // set_content sends the length along, while the chunked answer below leaves it unknown. A
    // stall needs the chunked way, so it overrides announce_size.
    if (release->announce_size && !release->stall_after) {
      res.set_content(release->package, "application/gzip");
      return;
    }
    // The provider runs after this handler has returned, so it shares ownership of the bytes
    // instead of referring to the local release.
    auto bytes = std::make_shared<std::string>(release->package);
    res.set_chunked_content_provider(
        "application/gzip",
        [bytes, offset = std::size_t{0}, stall_after = release->stall_after,
         stall_for = release->stall_for](std::size_t, httplib::DataSink& sink) mutable {
          // A stall point of 0 stalls before the first byte. One beyond the end of the package is
          // never reached, and the download completes normally.
          if (stall_after && offset >= *stall_after) {
            std::this_thread::sleep_for(stall_for);
            return false;  // the connection is dropped after the stall
          }
          if (offset >= bytes->size()) {
            sink.done();
            return true;
          }
          std::size_t n = std::min<std::size_t>(4096, bytes->size() - offset);
          // Cuts the piece so that the stall falls on the exact byte: with a longer package and
          // stall_after 5000, the writes are 4096 and 904 bytes, and the next call stalls.
          if (stall_after) n = std::min(n, *stall_after - offset);
          sink.write(bytes->data() + offset, n);
          offset += n;
          return true;
        });
  });
}

}  // namespace tavrik::testing
