#pragma once
// Synthetic key presses in a Wayland session, through the desktop portal's RemoteDesktop
// interface: one session with the keyboard, opened at start and kept for the whole run. The
// desktop asks the user once; the restore token it gives back (persist mode 2) lets later runs
// open the session without asking again. The portal serves each call on a thread of its own and
// hands calls sent together to the desktop in any order, so each key goes out only once the
// previous one was answered, batches one after another.
#include <gio/gio.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/liveness.h"
#include "base/result.h"
#include "platform/key_injector.h"
#include "platform/linux/common/gobject_ptr.h"
#include "platform/linux/portal/portal_connection.h"
#include "platform/linux/portal/portal_requests.h"

namespace tavrik::platform {

class PortalKeyInjector final : public KeyInjector {
 public:
  // Main thread. Fails, naming the cause, when the bus has no portal or the portal has no
  // RemoteDesktop interface. Otherwise starts opening the session with `restore_token` (empty
  // when none was kept); `keep_token` gets each new token the desktop gives, on the main thread.
  // `connection` must outlive the injector.
  static Result<std::unique_ptr<PortalKeyInjector>, std::string> create(
      PortalConnection& connection, std::string restore_token,
      std::function<void(std::string)> keep_token);
  ~PortalKeyInjector() override;
  PortalKeyInjector(const PortalKeyInjector&) = delete;
  PortalKeyInjector& operator=(const PortalKeyInjector&) = delete;

  // Refuses every input while the session is not open (and then opens it again).
  void send_inputs(std::vector<KeyInput> inputs, InputsSent done) override;

  // Main thread. Runs `next` once the desktop has answered the keyboard permission asked at
  // start: granted, refused, or failed on the way (at once after that), in the order asked.
  void when_answered(std::function<void()> next);

 private:
  struct Batch {
    std::vector<KeyInput> inputs;
    InputsSent done;
    std::size_t sent = 0;
  };

  PortalKeyInjector(PortalConnection& connection, std::string restore_token,
                    std::function<void(std::string)> keep_token);
  void open_session();
  void select_devices();
  void start();
  void fail(const std::string& reason);
  void first_answer();
  void send_next();
  void finish_batch();

  PortalRequests requests_;
  std::string restore_token_;
  std::function<void(std::string)> keep_token_;
  std::string session_;
  bool opening_ = false;
  bool started_ = false;
  bool answered_ = false;
  std::vector<std::function<void()>> after_answer_;
  std::deque<Batch> batches_;  // the first one is being sent
  bool finishing_ = false;
  GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
  Liveness<PortalKeyInjector> liveness_{this};
};

}  // namespace tavrik::platform
