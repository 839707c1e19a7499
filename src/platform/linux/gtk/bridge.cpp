/*
 * Routes JSON calls from web pages to native code and sends events back to them. handle_message()
 * parses a call, then either runs a shell command itself after the access hook agrees, or wraps
 * the call in a CommandCall for the dispatch hook, which may answer later. The listen and unlisten
 * commands edit one listener list shared by all windows; deliver() and deliver_number() walk it to
 * reach page callbacks. forget_window() must run when a page goes away, or events would still be
 * aimed at its dead callback ids.
 */
#include "platform/linux/gtk/bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/main_thread.h"
#include "base/result.h"
#include "base/strict_json.h"
#include "platform/linux/gtk/bridge_script.h"

namespace tavrik::platform {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

// The result is pasted in unparsed, so it must already be valid JSON: "42" gives {"ok":42}, and
// empty text gives {"ok":null}.
std::string ok_envelope(std::string_view result_json) {
  return fmt::format("{{\"ok\":{}}}", result_json.empty() ? "null" : result_json);
}

// Goes through the JSON writer so that quotes and control characters in the text are escaped. The
// replace handler turns invalid UTF-8 into U+FFFD, where the default handler would throw.
std::string err_envelope(std::string_view error_text) {
  return Json{{"err", std::string(error_text)}}.dump(-1, ' ', false,
                                                     Json::error_handler_t::replace);
}

Bridge::Bridge(Hooks hooks) : hooks_(std::move(hooks)) {}

void Bridge::handle_message(std::string_view window_label, std::string_view page_url,
                            std::string_view message, Reply reply) {
  verify_on_main_thread();
  // The strict reader is linear in the message and caps its depth: the page's arguments are
  // copied and written out again, and both recurse once per level.
  auto read = parse_strict_json(message);
  if (!read) {
    reply(err_envelope(fmt::format("invalid bridge message: {}", read.error())));
    return;
  }
  Json& parsed = *read;
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    reply(err_envelope("invalid bridge message"));
    return;
  }
  std::string name = parsed["cmd"].get<std::string>();
  // Missing and null args both become an empty object, so the command code below can look up
  // members without checking the type first.
  Json args = parsed.contains("args") ? std::move(parsed["args"]) : Json::object();
  if (args.is_null()) args = Json::object();
  if (!args.is_object()) {
    reply(err_envelope(fmt::format("invalid args for command `{}`: expected an object", name)));
    return;
  }

  if (name.starts_with(kPluginPrefix)) {
    // Access is decided before the name is looked up, so a refused call gets the hook's error
    // whether or not the command exists.
    if (auto allowed = hooks_.access(name, window_label, page_url); !allowed) {
      reply(err_envelope(allowed.error()));
      return;
    }
    auto result = run_shell_command(name, window_label, args);
    reply(result ? ok_envelope(result->dump(-1, ' ', false, Json::error_handler_t::replace))
                 : err_envelope(result.error()));
    return;
  }

  // The original reply moves into the call and the call into dispatch, so a copy is kept for the
  // unknown-name case. To keep to one reply per message, dispatch must not have used respond when
  // it returns false.
  Reply not_found_reply = reply;
  CommandCall call{
      .name = name,
      .arguments = std::move(args),
      .window_label = std::string(window_label),
      .respond =
          [reply = std::move(reply)](CommandOutcome outcome) {
            reply(outcome ? ok_envelope(*outcome) : err_envelope(outcome.error()));
          },
  };
  if (!hooks_.dispatch(std::move(call))) {
    not_found_reply(err_envelope(fmt::format("Command {} not found", name)));
  }
}

Result<Json, std::string> Bridge::run_shell_command(std::string_view key,
                                                    std::string_view window_label,
                                                    const Json& args) {
  if (key == "plugin:event|listen") return listen(window_label, args);
  if (key == "plugin:event|unlisten") return unlisten(window_label, args);
  if (key == "plugin:event|emit") return emit(args);
  if (key == "plugin:window|start_dragging") return start_dragging(window_label, args);
  // Granted to the page but not something this shell offers.
  return std::unexpected(fmt::format("Command {} is not available", key));
}

Result<Json, std::string> Bridge::listen(std::string_view window_label, const Json& args) {
  std::string event = TRY(read_command_arg("listen", args, "event", read_json_string));
  const std::int64_t handler = TRY(read_command_arg("listen", args, "handler", read_json_i64));
  // Both arguments are read before an id is taken, so a bad call registers nothing. Ids count up
  // from 1 and are not reused during the bridge's life; the page passes its id back as eventId to
  // unlisten.
  std::int64_t event_id = next_event_id_++;
  listeners_.push_back({event, event_id, std::string(window_label), handler});
  // Runs after the listener is stored, so is_listening() is already true inside the hook.
  if (hooks_.listened) hooks_.listened(window_label, event);
  return Json(event_id);
}

bool Bridge::is_listening(std::string_view window_label, std::string_view event) const {
  return std::ranges::any_of(listeners_, [&](const Listener& l) {
    return l.window_label == window_label && l.event == event;
  });
}

Result<Json, std::string> Bridge::unlisten(std::string_view window_label, const Json& args) {
  const std::string event = TRY(read_command_arg("unlisten", args, "event", read_json_string));
  const std::int64_t event_id = TRY(read_command_arg("unlisten", args, "eventId", read_json_i64));
  // A page removes only its own listeners; an unknown id is not an error.
  std::erase_if(listeners_, [&](const Listener& l) {
    // All three must match: if window "a" sends id 7 and that listener belongs to window "b",
    // nothing is removed and the page still gets null.
    return l.event_id == event_id && l.event == event && l.window_label == window_label;
  });
  return Json(nullptr);
}

Result<Json, std::string> Bridge::emit(const Json& args) {
  const std::string event = TRY(read_command_arg("emit", args, "event", read_json_string));
  // The contains() check is required, since operator[] on a const Json must not be given a missing
  // key. Delivery goes to listeners in all windows, the sender's included.
  deliver(event, args.contains("payload") ? args["payload"] : Json(nullptr));
  return Json(nullptr);
}

Result<Json, std::string> Bridge::start_dragging(std::string_view window_label, const Json& args) {
  std::string target(window_label);
  // The label is optional: without one the drag applies to the calling window, and one that is not
  // a string fails the call.
  if (args.contains("label")) {
    target = TRY(read_command_arg("start_dragging", args, "label", read_json_string));
  }
  TRY(hooks_.start_drag(target));
  return Json(nullptr);
}

void Bridge::deliver(std::string_view event, const Json& payload) {
  verify_on_main_thread();
  // Scripts run later on the main loop, so a listener added or removed by a callback does not
  // disturb this pass.
  std::vector<Listener> targets;
  std::ranges::copy_if(listeners_, std::back_inserter(targets),
                       [&](const Listener& l) { return l.event == event; });
  for (const Listener& l : targets) {
    Json record{{"event", l.event}, {"id", l.event_id}, {"payload", payload}};
    hooks_.evaluate(
        l.window_label,
        delivery_script(l.handler, record.dump(-1, ' ', false, Json::error_handler_t::replace)));
  }
}

// Walks listeners_ directly instead of a copy, so the hook must not add or remove listeners before
// it returns; that would invalidate the loop.
void Bridge::deliver_number(std::string_view event, float value) {
  verify_on_main_thread();
  for (const Listener& l : listeners_) {
    if (l.event == event)
      hooks_.deliver_number(l.window_label, l.handler, l.event_id, l.event, value);
  }
}

bool Bridge::has_listener(std::string_view event) const {
  return std::ranges::any_of(listeners_, [&](const Listener& l) { return l.event == event; });
}

void Bridge::forget_window(std::string_view window_label) {
  verify_on_main_thread();
  // next_event_id_ is not reset, so an id held over from the old page cannot match a listener the
  // new page adds.
  std::erase_if(listeners_, [&](const Listener& l) { return l.window_label == window_label; });
}

}  // namespace tavrik::platform
