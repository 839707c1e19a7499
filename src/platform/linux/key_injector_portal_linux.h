#pragma once
// Synthetic key presses in a Wayland session, through the desktop portal's RemoteDesktop
// interface: one session with the keyboard, opened at start and kept for the whole run. The
// desktop asks the user once; the restore token it gives back (persist mode 2) lets later runs
// open the session without asking again.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/key_injector.h"
#include "platform/linux/portal_requests.h"

namespace tavrik::platform {

class PortalKeyInjector final : public KeyInjector {
 public:
  // Main thread. Fails, naming the cause, when the bus has no portal or the portal has no
  // RemoteDesktop interface. Otherwise starts opening the session with `restore_token` (empty
  // when none was kept); `keep_token` gets each new token the desktop gives, on the main thread.
  static Result<std::unique_ptr<PortalKeyInjector>, std::string> create(
      GDBusConnection* bus, std::string restore_token, std::function<void(std::string)> keep_token);
  ~PortalKeyInjector() override;
  PortalKeyInjector(const PortalKeyInjector&) = delete;
  PortalKeyInjector& operator=(const PortalKeyInjector&) = delete;

  // Refuses every input while the session is not open (and then opens it again).
  std::size_t send_inputs(std::span<const KeyInput> inputs) override;

 private:
  PortalKeyInjector(GDBusConnection* bus, std::string restore_token,
                    std::function<void(std::string)> keep_token);
  void open_session();
  void select_devices();
  void start();
  void fail(const std::string& reason);

  PortalRequests requests_;
  std::string restore_token_;
  std::function<void(std::string)> keep_token_;
  std::string session_;
  bool opening_ = false;
  bool started_ = false;
};

}  // namespace tavrik::platform
