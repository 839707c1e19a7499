/*
 * Keeps a running record of KWin's windows for a test, fed by a script inside KWin that calls back
 * over the session bus. start() launches a thread that exports an object and asks for the bus
 * name, waits for that, and only then loads the script, whose first reports go out as soon as it
 * runs. on_call() files the reports under a mutex; the queries copy from the same record in the
 * test's thread. Teardown runs the other way: unload the script, stop the loop, join the thread,
 * drop the connection.
 */
#include "realdesktop/kwin_windows.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "realdesktop/bus_call.h"

namespace tavrik::realdesktop {
namespace {

constexpr const char* kName = "org.tavrik.RealDesktop";
constexpr const char* kIntrospection = R"(
<node>
  <interface name='org.tavrik.RealDesktop'>
    <method name='WindowAdded'>
      <arg type='s' direction='in'/><arg type='s' direction='in'/>
      <arg type='s' direction='in'/><arg type='i' direction='in'/>
    </method>
    <method name='WindowActivated'><arg type='s' direction='in'/></method>
    <method name='WindowRemoved'><arg type='s' direction='in'/></method>
  </interface>
</node>)";

// Reports every window, those there already and those to come, and each change of focus.
constexpr const char* kWatchScript = R"(
function added(w) {
  callDBus("org.tavrik.RealDesktop", "/", "org.tavrik.RealDesktop", "WindowAdded",
           w.internalId.toString(), w.caption, w.resourceClass, w.pid);
}
workspace.windowList().forEach(added);
workspace.windowAdded.connect(added);
workspace.windowRemoved.connect(function (w) {
  callDBus("org.tavrik.RealDesktop", "/", "org.tavrik.RealDesktop", "WindowRemoved",
           w.internalId.toString());
});
workspace.windowActivated.connect(function (w) {
  callDBus("org.tavrik.RealDesktop", "/", "org.tavrik.RealDesktop", "WindowActivated",
           w ? w.internalId.toString() : "");
});
)";

}  // namespace

// The mutex guards `windows`, `removed` and `active`, written by the watcher thread and read by
// the test. `bus` and `object` are set before start() sees the thread ready, so later use of them
// needs no lock.
struct KwinWindows::Impl {
  mutable std::mutex mutex;
  std::vector<KwinWindow> windows;
  // Ids of closed windows. Their entries stay in `windows`, which is a history in order of report
  // and not a list of what is open.
  std::set<std::string> removed;
  std::string active;

  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = nullptr;
  guint object = 0;
  guint owner = 0;
  std::thread thread;
  int scripts = 0;

  ~Impl() {
    if (thread.joinable()) {
      // The quit runs as a source in the loop's own context. If the thread has not reached
      // g_main_loop_run() yet, the request waits there; a direct g_main_loop_quit() would be
      // forgotten once the loop started, and join() would hang.
      g_main_context_invoke(
          context,
          [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop);
      thread.join();
    }
    // Only after the join, as the thread uses the connection until its loop ends. `bus` is null
    // when connecting failed, and an id of 0 means nothing was registered.
    if (bus) {
      if (object) g_dbus_connection_unregister_object(bus, object);
      if (owner) g_bus_unown_name(owner);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    {
      std::lock_guard lock(impl->mutex);
      if (g_strcmp0(method, "WindowAdded") == 0) {
        const char *id, *caption, *resource_class;
        int pid = 0;
        g_variant_get(parameters, "(&s&s&si)", &id, &caption, &resource_class, &pid);
        // The "&s" strings still belong to `parameters`; the std::string members take copies that
        // outlive the call.
        impl->windows.push_back({id, caption, resource_class, pid});
      } else if (g_strcmp0(method, "WindowRemoved") == 0) {
        const char* id;
        g_variant_get(parameters, "(&s)", &id);
        impl->removed.insert(id);
      } else if (g_strcmp0(method, "WindowActivated") == 0) {
        const char* id;
        g_variant_get(parameters, "(&s)", &id);
        impl->active = id;
      }
    }
    // An empty reply, sent once the lock is released; it also uses up the invocation, so nothing
    // may touch that afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Has KWin run a script; it stays loaded under `name`.
  Result<void, std::string> run_script(const std::string& source, const std::string& name) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("tavrik-kwin-" + std::to_string(getpid()) + "-" + name + ".js");
    // The unnamed stream closes at the end of this statement, so the whole source is on disk
    // before KWin is told to read the file.
    std::ofstream(file) << source;
    GError* error = nullptr;
    GVariant* loaded = g_dbus_connection_call_sync(
        bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
        g_variant_new("(ss)", file.c_str(), name.c_str()), G_VARIANT_TYPE("(i)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!loaded) return std::unexpected("KWin did not load a script: " + error_text(error));
    int id = -1;
    g_variant_get(loaded, "(i)", &id);
    g_variant_unref(loaded);
    // A call that succeeds can still carry a negative id, so the answer is checked apart from the
    // bus error.
    if (id < 0) return std::unexpected("KWin refused the script " + name);
    const std::string path = "/Scripting/Script" + std::to_string(id);
    // Loading does not start a script; it has an object of its own for that. Id 3, for one, is run
    // at /Scripting/Script3.
    GVariant* ran = g_dbus_connection_call_sync(bus, "org.kde.KWin", path.c_str(),
                                                "org.kde.kwin.Script", "run", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!ran) return std::unexpected("KWin did not run a script: " + error_text(error));
    g_variant_unref(ran);
    return {};
  }

  // Best effort: no error is collected, so a script that was never loaded or a KWin that is gone
  // does not disturb the caller.
  void unload_script(const std::string& name) {
    GVariant* done =
        g_dbus_connection_call_sync(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                    "unloadScript", g_variant_new("(s)", name.c_str()), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (done) g_variant_unref(done);
  }
};

Result<std::unique_ptr<KwinWindows>, std::string> KwinWindows::start() {
  auto impl = std::make_unique<Impl>();
  Impl* raw = impl.get();
  // The connection and the object live in the watcher's own thread and main context, so KWin's
  // reports are taken while the test itself waits.
  std::atomic<int> ready{0};
  std::string failure;
  impl->thread = std::thread([raw, &ready, &failure] {
    // GDBus delivers an object's calls to the context that was the thread's default when it was
    // registered. Without this push on_call() would wait on the global context, which nothing here
    // runs.
    g_main_context_push_thread_default(raw->context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      // A connection apart from the process's shared one. The message bus flag makes GDBus
      // introduce itself to the bus, which has to come before any other call.
      raw->bus = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (!raw->bus) {
      // The text is written before `ready`, whose atomic store makes it visible to start(). After
      // that store the thread must leave both alone: they are locals of start(), which may return
      // at once.
      failure = "no session bus: " + error_text(error);
      ready = -1;
      g_main_context_pop_thread_default(raw->context);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&Impl::on_call, nullptr, nullptr, {}};
    // Registered before the name is requested, so a caller that reaches the name finds the object
    // there.
    raw->object = g_dbus_connection_register_object(raw->bus, "/", node->interfaces[0], &vtable,
                                                    raw, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        raw->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kName, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!owned) {
      failure = "cannot own " + std::string(kName) + ": " + error_text(error);
      ready = -1;
      g_main_context_pop_thread_default(raw->context);
      return;
    }
    g_variant_unref(owned);
    ready = 1;
    g_main_loop_run(raw->loop);
    g_main_context_pop_thread_default(raw->context);
  });
  while (ready == 0) std::this_thread::yield();
  if (ready < 0) return std::unexpected(failure);
  // Runs in the caller's thread while the watcher's loop is free to take the reports the script
  // sends for windows already open.
  TRY(raw->run_script(kWatchScript, "tavrik_watch"));
  return std::unique_ptr<KwinWindows>(new KwinWindows(std::move(impl)));
}

KwinWindows::KwinWindows(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

KwinWindows::~KwinWindows() {
  // Needs the connection, so it comes before `impl_` is destroyed, which happens after this body.
  if (impl_ && impl_->bus) impl_->unload_script("tavrik_watch");
}

std::vector<KwinWindow> KwinWindows::added() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->windows;
}

std::optional<KwinWindow> KwinWindows::find(const std::string& caption) const {
  std::lock_guard lock(impl_->mutex);
  // Newest first: when a window was closed and another opened with the same caption, the later one
  // is found. Captions are those at the time of the report, and closed windows are found too, so
  // ask gone() as well where that matters.
  for (auto it = impl_->windows.rbegin(); it != impl_->windows.rend(); ++it) {
    if (it->caption == caption) return *it;
  }
  return std::nullopt;
}

// False also for an id that was never reported.
bool KwinWindows::gone(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->removed.contains(id);
}

std::string KwinWindows::active() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->active;
}

Result<void, std::string> KwinWindows::activate(const std::string& id) {
  // A fresh number gives each call its own script name and file: the second call uses
  // tavrik_activate_2.
  const std::string name = "tavrik_activate_" + std::to_string(++impl_->scripts);
  const std::string source =
      "workspace.windowList().forEach(function (w) {\n"
      "  if (w.internalId.toString() === \"" +
      id + "\") workspace.activeWindow = w;\n});\n";
  // Success means the script ran, not that the focus moved: an id that matches no window changes
  // nothing. The script is unloaded either way, and active() follows once KWin reports the change.
  auto ran = impl_->run_script(source, name);
  impl_->unload_script(name);
  return ran;
}

}  // namespace tavrik::realdesktop
