#pragma once
// The desktop shell on GTK 3 and WebKitGTK: one GtkWindow with one web view per window
// definition, our asset scheme, and the page bridge. Construct, create_windows() and run the GTK
// main loop on the main thread; post_to_main, emit and exit may be called from any thread.
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/liveness.h"
#include "base/restart_budget.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/linux/common/gobject_ptr.h"
#include "platform/linux/common/owned_handle.h"
#include "platform/linux/gtk/bridge.h"
#include "platform/linux/gtk/value_ring.h"
#include "platform/linux/gtk/web_view.h"
#include "platform/shell.h"
#include "platform/window_spec.h"

namespace tavrik::platform {

// What the desktop is opened with (the window icon is set before the shell is built).
using GtkShellOptions = DesktopOptions;

// A web process that ends is started again, its pages reloaded, this many times a minute at most.
inline constexpr std::size_t kWebProcessRestartsPerMinute = 3;

class GtkShell final : public Shell {
 public:
  // gtk_init must have run. `clock` times the restarts of the web process; it outlives the shell.
  GtkShell(GtkShellOptions options, Clock& clock);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Main thread. Creates every window in definition order, hidden, each loading its page.
  void create_windows();
  // Main thread. Creates one window, hidden, loading its page; replaces a destroyed window of the
  // same label. An error when a window with that label exists.
  Result<void, std::string> create_window(const WindowSpec& spec);

  // Runs the GTK main loop until exit() is called; returns the exit code.
  int run_loop();

  void post_to_main(std::function<void()> fn) override;
  Result<void, std::string> emit(std::string_view event, std::string payload_json) override;
  void emit_each(const char* event, float value) override;
  void when_page_listens(std::string_view label, std::string_view event,
                         std::function<void()> fn) override;
  bool has_window(std::string_view label) const override;
  Result<void, std::string> show_window(std::string_view label) override;
  Result<void, std::string> hide_window(std::string_view label) override;
  Result<void, std::string> focus_window(std::string_view label) override;
  Result<void, std::string> build_window(const WindowBuilder& builder) override;
  bool is_window_visible(std::string_view label) const override;
  Result<void, std::string> set_window_position(std::string_view label,
                                                PhysicalPoint top_left) override;
  Result<void, std::string> set_always_on_top(std::string_view label) override;
  std::optional<MonitorInfo> primary_monitor() override;
  std::optional<MonitorInfo> window_monitor(std::string_view label) override;
  std::optional<MonitorInfo> monitor_at(PhysicalPoint point) override;
  std::optional<PhysicalPoint> cursor_position() override;
  void exit(int code) override;

  // Main thread. Starts a move-drag of the window at the pointer's position.
  Result<void, std::string> start_dragging(std::string_view label);

  // Main thread; nullptr for an unknown label. For tests and the automation session.
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  // Main thread. Whether a page listens to the emit_each event (and the main loop delivers it).
  bool values_listened() const { return values_listened_.load(); }

 private:
  struct Window;
  struct AwaitedListener {
    std::string label;
    std::string event;
    std::function<void()> fn;
  };

  void evaluate(std::string_view label, std::string script);
  void page_listens(std::string_view label, std::string_view event);
  void deliver_number(std::string_view label, std::int64_t handler, std::int64_t event_id,
                      std::string_view event, double value);
  WebKitWebView* next_automation_view();
  // Main thread. Whether a page listens to the ring's event through the bridge, which then gets
  // each value by an event of its own (a page reading the ring does not listen).
  void refresh_value_listeners();
  void deliver_values();
  static gboolean on_values_wake(gint fd, GIOCondition condition, gpointer self);
  // Main thread. The web process of window `w` ended: the views it served load again in a new
  // one, once for all of them, within the restart budget.
  void web_process_ended(Window& w, std::string_view how);
  static gboolean restart_web_process(gpointer self);
  // Main thread. Loads the next view waiting for the new web process, once the one before it
  // has committed its page (or failed to): `reloading` is the view that just did.
  void reload_next_after(const Window* reloading);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);

  GtkShellOptions options_;
  Bridge bridge_;
  // emit_each: the values of one event, read by the pages' extension at each frame and by the
  // main loop for pages that listen to the event instead.
  std::unique_ptr<ValueRing> values_;
  std::atomic<const char*> value_event_{nullptr};
  std::atomic<bool> values_listened_{false};
  std::atomic<bool> values_wake_pending_{false};
  std::uint64_t values_delivered_ = 0;  // main thread: the ring position of those events
  bool values_event_known_ = false;  // main thread: the ring's event was claimed at the last look
  UniqueFd values_wake_;
  guint values_wake_source_ = 0;
  GObjectPtr<WebKitWebContext> context_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  // Destroyed windows whose views may still call their hooks while they go down.
  std::vector<std::unique_ptr<Window>> retired_;
  std::vector<AwaitedListener> awaited_listeners_;
  std::size_t pages_loaded_ = 0;
  std::size_t automation_views_handed_ = 0;
  int exit_code_ = 0;
  Clock& clock_;
  RestartBudget web_restarts_{kWebProcessRestartsPerMinute, std::chrono::minutes(1)};
  bool web_restarts_stopped_ = false;
  SourceId web_restart_;
  const Window* reloading_ = nullptr;  // the view loading into the new web process, if any
  // Calls queued from other threads check it, so none runs after the shell is gone.
  Liveness<GtkShell> liveness_{this};
};

}  // namespace tavrik::platform
