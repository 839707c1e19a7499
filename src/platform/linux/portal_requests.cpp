/*
 * Turns the portal's two-step requests into calls with one callback: the method reply only names a
 * request object, and the outcome follows as a Response signal on it. call() subscribes to the
 * expected path, files the callback under it in Core::pending and sends the method. Core::finish()
 * then takes the entry out and answers it, whether a Response came or the call failed. Sessions
 * are opened through call() as well, while closing one is a plain method call without an answer.
 * The Core is held by shared pointer, so that a late reply can tell whether its owner still
 * exists.
 */
#include "platform/linux/portal_requests.h"

#include <atomic>
#include <map>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "platform/linux/gobject_ptr.h"

namespace tavrik::platform {

using GVariantPtr = std::unique_ptr<GVariant, ReleaseWith<&g_variant_unref>>;

namespace {

// The request path the portal builds from our unique name and the token (":1.42" -> "1_42").
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  // An element of a D-Bus object path may hold only letters, digits and underscores.
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

}  // namespace

// Reads the interface's "version" property and blocks the calling thread while it waits, for at
// most 5000 ms. The D-Bus error name decides the message, so that a portal that is not running
// reads differently from one that lacks the interface.
Result<std::uint32_t, std::string> portal_interface_version(GDBusConnection* bus,
                                                            const char* interface) {
  GError* raw = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &raw));
  GErrorPtr error(raw);
  if (!reply) {
    GCharPtr remote(g_dbus_error_get_remote_error(error.get()));
    // A failure on our side, such as the timeout, has no remote name and falls through to the
    // general message.
    const std::string_view name = remote ? remote.get() : "";
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
      return std::unexpected(std::string("no desktop portal (xdg-desktop-portal) is running"));
    }
    if (name == "org.freedesktop.DBus.Error.UnknownInterface" ||
        name == "org.freedesktop.DBus.Error.UnknownProperty" ||
        name == "org.freedesktop.DBus.Error.InvalidArgs") {
      return std::unexpected("the desktop portal has no " + std::string(interface) + " interface");
    }
    return std::unexpected("the desktop portal did not answer: " + std::string(error->message));
  }
  // The reply is a tuple around a variant: the first call takes the variant out of the tuple, the
  // second takes the value out of the variant. Each returns a reference of its own.
  GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
  GVariantPtr inner(g_variant_get_variant(value.get()));
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) {
    return std::unexpected("the desktop portal has no " + std::string(interface) + " interface");
  }
  return g_variant_get_uint32(inner.get());
}

struct PortalRequests::Core {
  struct Pending {
    guint subscription = 0;
    PortalAnswer answered;
  };
  GDBusConnection* bus;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  std::map<std::string, Pending> pending;  // by request path

  void subscribe(const std::string& path, Pending& request) {
    request.subscription = g_dbus_connection_signal_subscribe(
        bus, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Core::on_response, this, nullptr);
  }

  // Takes the request out before answering: the answer may start new requests.
  void finish(const std::string& path, Result<GVariant*, PortalRefusal> outcome) {
    auto it = pending.find(path);
    // No entry means the request was answered before, so a callback runs at most once.
    if (it == pending.end()) return;
    Pending request = std::move(it->second);
    pending.erase(it);
    g_dbus_connection_signal_unsubscribe(bus, request.subscription);
    request.answered(std::move(outcome));
  }

  static void on_response(GDBusConnection*, const char*, const char* path, const char*, const char*,
                          GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 response = 2;
    GVariant* raw_results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &raw_results);
    GVariantPtr results(raw_results);
    auto* core = static_cast<Core*>(self);
    // 0 is success and 1 a cancel by the user; any other code counts as ended without the user's
    // no.
    if (response == 0) {
      // The results are released when this handler returns, so the callback must copy what it
      // wants to keep.
      core->finish(path, results.get());
    } else if (response == 1) {
      core->finish(path, std::unexpected(PortalRefusal{true, "the user refused"}));
    } else {
      core->finish(path, std::unexpected(PortalRefusal{false, "the desktop ended the request"}));
    }
  }
};

namespace {

// Travels with one method call and is freed by its reply handler. The weak pointer does not keep
// the Core alive: once it is gone, the handler returns without touching it.
struct CallContext {
  std::weak_ptr<PortalRequests::Core> core;
  std::string path;
};

}  // namespace

PortalRequests::PortalRequests(GDBusConnection* bus)
    : bus_(bus), core_(std::make_shared<Core>(Core{.bus = bus})) {}

// Requests still pending are dropped without an answer. The cancelled calls report back later, and
// find their weak pointer empty.
PortalRequests::~PortalRequests() {
  if (closed_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
  g_cancellable_cancel(core_->cancellable.get());
  for (auto& [path, request] : core_->pending) {
    g_dbus_connection_signal_unsubscribe(bus_, request.subscription);
  }
}

// One counter serves the whole process, as all objects on a bus share its unique name and equal
// tokens would give equal request paths. The first token is "tavrik1", the next "tavrik2".
std::string PortalRequests::new_token() {
  static std::atomic<unsigned> next{0};
  return "tavrik" + std::to_string(++next);
}

// `args` gets the options with the handle token already in them, may add its own, and must build
// them into the argument tuple, which ends the builder. It runs before call() returns, so it may
// capture locals by reference; `answered` runs later and may not.
void PortalRequests::call(const char* interface, const char* method,
                          const std::function<GVariant*(GVariantBuilder&)>& args,
                          PortalAnswer answered) {
  const std::string token = new_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  GVariant* arguments = args(options);
  const std::string path = request_path(bus_, token);
  // Subscribed before the method is sent, as a quick Response could otherwise pass unheard. The
  // map keeps its nodes in place, so the reference stays good while the subscription id is stored.
  Core::Pending& request = core_->pending[path];
  request.answered = std::move(answered);
  core_->subscribe(path, request);
  // The default timeout (-1) covers only the reply with the request's handle, not the time a user
  // spends in a dialog.
  g_dbus_connection_call(
      bus_, kPortalName, kPortalPath, interface, method, arguments, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, -1, core_->cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<CallContext> context(static_cast<CallContext*>(data));
        GError* raw = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        auto core = context->core.lock();
        if (!core) return;
        if (!reply) {
          // The method itself failed, so no Response is awaited and the error's text becomes the
          // refusal.
          core->finish(context->path, std::unexpected(PortalRefusal{false, error->message}));
          return;
        }
        // Portals older than the handle token answer a path of their own: listen there instead.
        const char* handle = nullptr;
        g_variant_get(reply.get(), "(&o)", &handle);
        if (context->path == handle) return;
        auto it = core->pending.find(context->path);
        if (it == core->pending.end()) return;
        // Moved out first, since the erase destroys the entry. The callback then goes under the
        // new path with a subscription of its own.
        Core::Pending moved = std::move(it->second);
        core->pending.erase(it);
        g_dbus_connection_signal_unsubscribe(core->bus, moved.subscription);
        Core::Pending& relisted = core->pending[handle];
        relisted.answered = std::move(moved.answered);
        core->subscribe(handle, relisted);
      },
      new CallContext{core_, path});
}

// Two tokens are in play: call() adds one for the request, and this one names the session that
// comes out of it. `opened` gets the session's object path, or the refusal.
void PortalRequests::create_session(
    const char* interface, std::function<void(Result<std::string, PortalRefusal>)> opened) {
  const std::string session_token = new_token();
  call(
      interface, "CreateSession",
      [&](GVariantBuilder& options) {
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(session_token.c_str()));
        return g_variant_new("(a{sv})", &options);
      },
      [opened = std::move(opened)](Result<GVariant*, PortalRefusal> answer) {
        if (!answer) return opened(std::unexpected(std::move(answer.error())));
        const char* handle = nullptr;
        // The portal sends this handle as a string, not as an object path, hence "&s". It is
        // borrowed from the answer and copied before it is passed on.
        if (!g_variant_lookup(*answer, "session_handle", "&s", &handle)) {
          return opened(std::unexpected(PortalRefusal{false, "no session was opened"}));
        }
        opened(std::string(handle));
      });
}

// No path is given to the subscription, so it hears the end of any session, and the callback must
// compare the path with its own.
void PortalRequests::on_session_closed(std::function<void(const std::string&)> closed) {
  session_closed_ = std::move(closed);
  closed_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortalName, "org.freedesktop.portal.Session", "Closed", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant*,
         gpointer self) { static_cast<PortalRequests*>(self)->session_closed_(path); },
      this, nullptr);
}

// Nothing waits for the reply. The call goes without the shared cancellable, so a close sent just
// before destruction is not cancelled with the rest.
void PortalRequests::close_session(const std::string& session_handle) {
  if (session_handle.empty()) return;
  g_dbus_connection_call(bus_, kPortalName, session_handle.c_str(),
                         "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace tavrik::platform
