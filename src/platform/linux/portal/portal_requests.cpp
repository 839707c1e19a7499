/*
 * Sends portal method calls and matches each with the Response signal that later carries its
 * result. PortalRequests::call makes a token and the arguments and waits for the connection to be
 * ready; Core::send then derives the request path, subscribes to it and only after that sends the
 * call. The shared state is the `pending` map, keyed by that path: a Response or a failed call
 * takes the entry out through Core::finish, which hands the outcome to the caller. create_session
 * is built on call, while closing a session and hearing of its end bypass the map. Replies in
 * flight hold Core weakly, so they do nothing once PortalRequests is gone.
 */
#include "platform/linux/portal/portal_requests.h"

#include <atomic>
#include <map>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "platform/linux/common/gobject_ptr.h"
#include "platform/linux/portal/portal_connection.h"

namespace tavrik::platform {

namespace {

// The request path the portal builds from our unique name and the token (":1.42" -> "1_42").
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  // For the unique name ":1.42" and the token "tavrik3" this gives
  // "/org/freedesktop/portal/desktop/request/1_42/tavrik3". It must equal the portal's own path to
  // the letter, since it is both the signal filter and the key in `pending`.
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

}  // namespace

Result<std::uint32_t, std::string> portal_interface_version(GDBusConnection* bus,
                                                            const char* interface) {
  GError* raw = nullptr;
  // Blocks the caller for at most 5000 ms. The expected type "(v)" turns a reply of another shape
  // into an error, so the unpacking below can rely on the outer layers.
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &raw));
  GErrorPtr error(raw);
  if (!reply) {
    GCharPtr remote(g_dbus_error_get_remote_error(error.get()));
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
  // Two layers come off: a reply (<uint32 2>,) gives the variant <uint32 2>, then the plain uint32
  // 2, returned as 2.
  GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
  GVariantPtr inner(g_variant_get_variant(value.get()));
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) {
    return std::unexpected("the desktop portal has no " + std::string(interface) + " interface");
  }
  return g_variant_get_uint32(inner.get());
}

// PortalRequests holds the lasting shared_ptr, so that replies can keep a weak_ptr and tell
// whether Core still lives. Signal subscriptions and timers point to it directly instead, so
// forget must have run for each pending request before Core goes.
struct PortalRequests::Core : std::enable_shared_from_this<Core> {
  explicit Core(PortalConnection& connection) : connection(connection) {}

  struct Pending {
    guint subscription = 0;
    guint unanswered_timer = 0;
    PortalAnswer answered;
    std::function<void()> unanswered;
  };
  PortalConnection& connection;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  std::map<std::string, Pending> pending;  // by request path

  GDBusConnection* bus() const { return connection.bus(); }

  // The new id overwrites the old one without unsubscribing it, so `request` must have no
  // subscription yet.
  void subscribe(const std::string& path, Pending& request) {
    request.subscription = g_dbus_connection_signal_subscribe(
        bus(), kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Core::on_response, this, nullptr);
  }

  // Zeroing both ids makes a second call on the same request do nothing.
  static void forget(GDBusConnection* bus, Pending& request) {
    if (request.subscription != 0) g_dbus_connection_signal_unsubscribe(bus, request.subscription);
    if (request.unanswered_timer != 0) g_source_remove(request.unanswered_timer);
    request.subscription = request.unanswered_timer = 0;
  }

  // Takes the request out before answering: the answer may start new requests.
  void finish(const std::string& path, Result<GVariant*, PortalRefusal> outcome) {
    auto it = pending.find(path);
    // No entry means the request was already finished or moved to another path. Dropping the late
    // outcome here keeps `answered` to a single run.
    if (it == pending.end()) return;
    Pending request = std::move(it->second);
    pending.erase(it);
    forget(bus(), request);
    // Nothing of Core may be touched after this, as the callback may destroy the PortalRequests
    // that owns it. `request` is a local for the same reason.
    request.answered(std::move(outcome));
  }

  static void on_response(GDBusConnection*, const char*, const char* path, const char*, const char*,
                          GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 response = 2;
    GVariant* raw_results = nullptr;
    // The "@" format hands over a reference of our own. `results` holds it until finish has
    // returned, which is how long the callback may use the value.
    g_variant_get(parameters, "(u@a{sv})", &response, &raw_results);
    GVariantPtr results(raw_results);
    auto* core = static_cast<Core*>(self);
    if (response == 0) {
      core->finish(path, results.get());
    } else if (response == 1) {
      core->finish(path, std::unexpected(PortalRefusal{true, "the user refused", results.get()}));
    } else {
      core->finish(path, std::unexpected(
                             PortalRefusal{false, "the desktop ended the request", results.get()}));
    }
  }

  void send(const char* interface, const char* method, GVariantPtr arguments,
            const std::string& token, PortalAnswer answered, std::function<void()> unanswered);
};

namespace {

// Freed by the reply callback, which GDBus runs even after a cancel, possibly when Core is already
// gone: hence the weak_ptr.
struct CallContext {
  std::weak_ptr<PortalRequests::Core> core;
  std::string path;
};

// A bare pointer is enough here: forget removes a timer that has not fired yet whenever its
// request leaves `pending`, and the destructor does so for the rest before Core goes.
struct UnansweredContext {
  PortalRequests::Core* core;
  std::string path;
};

constexpr guint kUnansweredMs = 1000;

}  // namespace

void PortalRequests::Core::send(const char* interface, const char* method, GVariantPtr arguments,
                                const std::string& token, PortalAnswer answered,
                                std::function<void()> unanswered) {
  // Without a bus nothing can be subscribed or sent, so the refusal goes out here and `pending`
  // stays untouched. An entry in the map therefore implies that there was a bus.
  if (!bus()) {
    answered(std::unexpected(PortalRefusal{false, "no connection to the desktop portal"}));
    return;
  }
  const std::string path = request_path(bus(), token);
  Pending& request = pending[path];
  request.answered = std::move(answered);
  subscribe(path, request);
  if (unanswered) {
    request.unanswered = std::move(unanswered);
    request.unanswered_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kUnansweredMs,
        [](gpointer data) -> gboolean {
          auto* context = static_cast<UnansweredContext*>(data);
          auto it = context->core->pending.find(context->path);
          if (it != context->core->pending.end()) {
            // The source ends when this returns, so forget must not find its id later and try to
            // remove it.
            it->second.unanswered_timer = 0;
            it->second.unanswered();
          }
          return G_SOURCE_REMOVE;
        },
        new UnansweredContext{this, path},
        [](gpointer data) { delete static_cast<UnansweredContext*>(data); });
  }
  g_dbus_connection_call(
      bus(), kPortalName, kPortalPath, interface, method, arguments.get(), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<CallContext> context(static_cast<CallContext*>(data));
        GError* raw = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        auto core = context->core.lock();
        if (!core) return;
        if (!reply) {
          // A call that failed gets no Response, so the request ends here with the portal's own
          // words as the detail.
          g_dbus_error_strip_remote_error(error.get());
          core->finish(context->path, std::unexpected(PortalRefusal{false, error->message}));
          return;
        }
        // Portals older than the handle token answer a path of their own: listen there instead.
        const char* handle = nullptr;
        g_variant_get(reply.get(), "(&o)", &handle);
        // The usual case: the reply only confirms the path already listened to, and the request
        // stays pending until its Response.
        if (context->path == handle) return;
        auto it = core->pending.find(context->path);
        if (it == core->pending.end()) return;
        Pending moved = std::move(it->second);
        core->pending.erase(it);
        forget(core->bus(), moved);
        Pending& relisted = core->pending[handle];
        relisted.answered = std::move(moved.answered);
        core->subscribe(handle, relisted);
      },
      new CallContext{weak_from_this(), path});
}

PortalRequests::PortalRequests(PortalConnection& connection)
    : connection_(connection), core_(std::make_shared<Core>(connection)) {}

// Subscriptions and timers hold bare pointers to this object or to Core, so they must be gone
// before the members are. Method calls in flight are only cancelled; their callbacks run later,
// find Core expired and free their contexts.
PortalRequests::~PortalRequests() {
  if (closed_subscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(connection_.bus(), closed_subscription_);
  }
  g_cancellable_cancel(core_->cancellable.get());
  for (auto& [path, request] : core_->pending) Core::forget(connection_.bus(), request);
}

// One counter serves the whole process and is raised before use: the first token is "tavrik1", the
// next "tavrik2".
std::string PortalRequests::new_token() {
  static std::atomic<unsigned> next{0};
  return "tavrik" + std::to_string(++next);
}

// `interface` and `method` are kept as bare pointers until the connection is ready, so they must
// outlive that wait, as string literals do.
void PortalRequests::call(const char* interface, const char* method,
                          const std::function<GVariant*(GVariantBuilder&)>& args,
                          PortalAnswer answered, std::function<void()> unanswered) {
  const std::string token = new_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // g_variant_new gives a floating value; sinking it makes the reference ours, so that the
  // arguments last through the wait below.
  GVariantPtr arguments(g_variant_ref_sink(args(options)));
  connection_.when_ready(
      [core = std::weak_ptr<Core>(core_), interface, method,
       arguments = std::shared_ptr<GVariant>(arguments.release(), &g_variant_unref), token,
       answered = std::move(answered), unanswered = std::move(unanswered)]() mutable {
        auto alive = core.lock();
        if (!alive) return;
        alive->send(interface, method, GVariantPtr(g_variant_ref(arguments.get())), token,
                    std::move(answered), std::move(unanswered));
      });
}

void PortalRequests::create_session(
    const char* interface, std::string session_token,
    std::function<void(Result<std::string, PortalRefusal>)> opened) {
  if (session_token.empty()) session_token = new_token();
  // Capturing `session_token` by reference works only because call runs this lambda before it
  // returns; the answer's lambda, which runs later, owns its capture.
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
        // A handle that is missing or not a string counts as no session. The pointer leads into
        // the answer, which is only lent, so the handle is copied before it is passed on.
        if (!g_variant_lookup(*answer, "session_handle", "&s", &handle)) {
          return opened(std::unexpected(PortalRefusal{false, "no session was opened"}));
        }
        opened(std::string(handle));
      });
}

void PortalRequests::on_session_closed(std::function<void(const std::string&)> closed) {
  session_closed_ = std::move(closed);
  connection_.when_ready([this, core = std::weak_ptr<Core>(core_)] {
    // The wait may outlast this object, so `this` may be used only after Core is seen to be alive.
    if (core.expired() || !connection_.bus()) return;
    // The null object path matches every session on this connection; the callback tells them apart
    // by the signal's path.
    closed_subscription_ = g_dbus_connection_signal_subscribe(
        connection_.bus(), kPortalName, "org.freedesktop.portal.Session", "Closed", nullptr,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant*,
           gpointer self) { static_cast<PortalRequests*>(self)->session_closed_(path); },
        this, nullptr);
  });
}

void PortalRequests::close_session(const std::string& session_handle,
                                   std::function<void()> closed) {
  if (session_handle.empty() || !connection_.bus()) {
    if (closed) closed();
    return;
  }
  if (!closed) {
    // With no callback GDBus marks the message as expecting no reply, and with no cancellable the
    // destructor does not cancel it, so a session can be closed just before this object goes.
    g_dbus_connection_call(connection_.bus(), kPortalName, session_handle.c_str(),
                           "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return;
  }
  struct Context {
    std::weak_ptr<Core> core;
    std::function<void()> closed;
  };
  g_dbus_connection_call(
      connection_.bus(), kPortalName, session_handle.c_str(), "org.freedesktop.portal.Session",
      "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, core_->cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Context> context(static_cast<Context*>(data));
        // The reply is only collected and freed, so `closed` runs after a failed Close too, but
        // not once PortalRequests is gone.
        GVariantPtr(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        if (!context->core.expired()) context->closed();
      },
      new Context{core_, std::move(closed)});
}

}  // namespace tavrik::platform
