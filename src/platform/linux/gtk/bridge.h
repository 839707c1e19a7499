#pragma once
// The native end of the page bridge: one JSON message per page call, answered with one JSON
// envelope, {"ok": value} or {"err": "text"}. Calls named "plugin:..." are the shell's own page
// commands and pass the permission check first; every other name goes to the command dispatcher.
// Holds the event listeners of every window. No platform types: the view layer feeds it messages
// and runs the scripts it produces.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/command_call.h"

namespace tavrik::platform {

std::string ok_envelope(std::string_view result_json);
std::string err_envelope(std::string_view error_text);

class Bridge {
 public:
  // Is the shell page command `key` granted to this window's page at page_url?
  using AccessCheck = std::function<Result<void, std::string>(
      std::string_view key, std::string_view window_label, std::string_view page_url)>;
  // The application's command dispatcher; false when the name is not one of its commands.
  using Dispatch = std::function<bool(CommandCall)>;
  // Runs a script in the page of the labelled window; main thread.
  using Evaluate = std::function<void(std::string_view window_label, std::string script)>;
  // Calls the page callback `handler` with the record {event, id: event_id, payload: value}, the
  // value written as a JSON number (null when not finite); main thread.
  using DeliverNumber =
      std::function<void(std::string_view window_label, std::int64_t handler, std::int64_t event_id,
                         std::string_view event, double value)>;
  using StartDrag = std::function<Result<void, std::string>(std::string_view window_label)>;
  // A page of window_label now listens to `event`; main thread.
  using Listened = std::function<void(std::string_view window_label, std::string_view event)>;
  // Receives the envelope exactly once, on any thread.
  using Reply = std::function<void(std::string envelope)>;

  struct Hooks {
    AccessCheck access;
    Dispatch dispatch;
    Evaluate evaluate;
    DeliverNumber deliver_number;
    StartDrag start_drag;
    Listened listened;
  };

  explicit Bridge(Hooks hooks);

  // Main thread. One message {cmd, args} posted by the page of window_label, at page_url.
  void handle_message(std::string_view window_label, std::string_view page_url,
                      std::string_view message, Reply reply);

  // Main thread. Calls every listener of event, in every window, with {event, id, payload}.
  void deliver(std::string_view event, const Json& payload);
  // The same for a numeric payload, through the deliver_number hook: no script is written for it.
  void deliver_number(std::string_view event, float value);

  // Main thread. The window's page went away (reload or navigation): its callbacks are gone.
  void forget_window(std::string_view window_label);

  std::size_t listener_count() const { return listeners_.size(); }
  // Whether the page of window_label listens to `event`.
  bool is_listening(std::string_view window_label, std::string_view event) const;
  // Whether any page listens to `event`.
  bool has_listener(std::string_view event) const;

 private:
  struct Listener {
    std::string event;
    std::int64_t event_id;
    std::string window_label;
    std::int64_t handler;
  };

  Result<Json, std::string> run_shell_command(std::string_view key, std::string_view window_label,
                                              const Json& args);
  Result<Json, std::string> listen(std::string_view window_label, const Json& args);
  Result<Json, std::string> unlisten(std::string_view window_label, const Json& args);
  Result<Json, std::string> emit(const Json& args);
  Result<Json, std::string> start_dragging(std::string_view window_label, const Json& args);

  Hooks hooks_;
  std::vector<Listener> listeners_;
  std::int64_t next_event_id_ = 1;
};

}  // namespace tavrik::platform
