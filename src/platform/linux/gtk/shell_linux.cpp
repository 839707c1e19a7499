#include "platform/linux/gtk/shell_linux.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "base/ignore.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "context/security_policy.h"
#include "platform/linux/gtk/asset_scheme.h"
#include "platform/linux/gtk/bridge_script.h"
#include "platform/linux/x11/window_focus_linux.h"
#include "platform/pixels.h"

namespace tavrik::platform {

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  WindowSpec definition;
  GtkWidget* widget = nullptr;  // owned by GTK's list of toplevels; null once destroyed
  WebKitWebView* view = nullptr;
  WebViewHooks hooks;
  bool loaded_once = false;
  bool process_ended = false;  // the page is gone until the restart loads it again
  bool restarted = false;      // loading again after its web process ended
};

namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::unexpected<std::string> no_window(std::string_view label) {
  return std::unexpected(fmt::format("window not found: {}", label));
}

// GTK paints no background in a window the application paints, and WebKit's composited renderer
// draws its frame over what the window holds: cleared to transparent before each draw, so that
// nothing of an earlier frame can stay beneath the page's clear parts.
gboolean clear_before_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // the window's own drawing, the view included, follows
}

void apply_definition(GtkWindow* window, GtkWidget* view, const WindowSpec& definition) {
  gtk_window_set_title(window, definition.title.c_str());
  gtk_window_set_decorated(window, definition.decorations);
  gtk_window_set_resizable(window, definition.resizable);
  gtk_window_set_default_size(window, definition.width, definition.height);
  // A window that cannot be resized takes the size its content asks for.
  if (!definition.resizable) gtk_widget_set_size_request(view, definition.width, definition.height);
  if (definition.min_width || definition.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = definition.min_width.value_or(1);
    geometry.min_height = definition.min_height.value_or(1);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (definition.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (definition.always_on_top) gtk_window_set_keep_above(window, TRUE);
  if (definition.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
  }
  if (!definition.focusable) {
    refuse_keyboard_focus(window);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  if (definition.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window), rgba);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(clear_before_draw), nullptr);
  }
}

// GDK reports geometry in its own (scaled) pixels; the shell's callers work in physical ones.
PhysicalRect to_rect(const GdkRectangle& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

MonitorInfo describe_monitor(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  GdkRectangle workarea{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &workarea);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK reports the font resolution per toolkit pixel (Xft.dpi divided by the scale); -1 unset.
  const double resolution = gdk_screen_get_resolution(gdk_screen_get_default());
  const double text_scale = resolution > 0 ? resolution / 96.0 : 1.0;
  return {.bounds = scale_rect(to_rect(geometry), scale),
          .work_area = scale_rect(to_rect(workarea), scale),
          .scale = scale,
          .dpi_scale = scale * text_scale};
}

// X11 applies one scale to the whole screen.
int display_scale(GdkDisplay* display) {
  GdkMonitor* first =
      gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
  return first ? gdk_monitor_get_scale_factor(first) : 1;
}

}  // namespace

GtkShell::GtkShell(GtkShellOptions options, Clock& clock)
    : options_(std::move(options)),
      bridge_(Bridge::Hooks{
          .access = options_.access,
          .dispatch = options_.dispatch,
          .evaluate = [this](std::string_view label,
                             std::string script) { evaluate(label, std::move(script)); },
          .deliver_number =
              [this](std::string_view label, std::int64_t handler, std::int64_t event_id,
                     std::string_view event,
                     double value) { deliver_number(label, handler, event_id, event, value); },
          .start_drag = [this](std::string_view label) { return start_dragging(label); },
          .listened = [this](std::string_view label,
                             std::string_view event) { page_listens(label, event); },
      }),
      values_(ValueRing::create()),
      values_wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      context_(webkit_web_context_new()),
      clock_(clock) {
  if (values_wake_) {
    values_wake_source_ = g_unix_fd_add(values_wake_.get(), G_IO_IN, &on_values_wake, this);
  }
  register_asset_scheme(context_.get(), &options_.serve_asset);
  if (!options_.web_extension_folder.empty()) {
    webkit_web_context_set_web_extensions_directory(context_.get(),
                                                    options_.web_extension_folder.c_str());
    // The extension gives values to our own pages only: it learns their origin from us.
    webkit_web_context_set_web_extensions_initialization_user_data(
        context_.get(), g_variant_new_string(std::string(kAppOrigin).c_str()));
  }
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

GtkShell::~GtkShell() {
  liveness_.end();
  if (values_wake_source_ != 0) g_source_remove(values_wake_source_);
  g_signal_handlers_disconnect_by_data(context_.get(), this);
  for (auto& [label, window] : windows_) {
    if (window->widget) {
      g_signal_handlers_disconnect_by_data(window->widget, window.get());
      gtk_widget_destroy(window->widget);
    }
  }
}

void GtkShell::create_windows() {
  verify_on_main_thread();
  for (const WindowSpec& definition : options_.windows) {
    if (auto created = create_window(definition); !created) {
      log::error("ERROR: {}", created.error());
    }
  }
}

Result<void, std::string> GtkShell::create_window(const WindowSpec& definition) {
  verify_on_main_thread();
  if (has_window(definition.label)) {
    return std::unexpected(fmt::format("a window labelled {} already exists", definition.label));
  }
  if (auto old = windows_.find(definition.label); old != windows_.end()) {
    retired_.push_back(std::move(old->second));
    windows_.erase(old);
  }
  // Every view after the first shares its web process.
  WebKitWebView* related = nullptr;
  for (const auto& [label, existing] : windows_) {
    if (existing->widget) related = existing->view;
  }

  auto window = std::make_unique<Window>();
  Window* w = window.get();
  w->shell = this;
  w->definition = definition;
  w->hooks.post_to_main = [this](std::function<void()> fn) { post_to_main(std::move(fn)); };
  w->hooks.on_message = [this, w](std::string message, std::string page_url, Bridge::Reply reply) {
    bridge_.handle_message(w->definition.label, page_url, message, std::move(reply));
    refresh_value_listeners();
  };
  w->hooks.on_load_committed = [this, w] {
    bridge_.forget_window(w->definition.label);
    refresh_value_listeners();
    if (std::exchange(w->restarted, false) && options_.on_page_restarted) {
      options_.on_page_restarted(w->definition.label);
    }
    reload_next_after(w);
  };
  w->hooks.on_web_process_ended = [this, w](std::string_view how) { web_process_ended(*w, how); };
  w->hooks.value_ring_fd = [this] { return values_->reader_fd(); };
  w->hooks.on_load_finished = [this, w] {
    reload_next_after(w);  // a reload that failed before committing
    if (w->loaded_once) return;
    w->loaded_once = true;
    if (++pages_loaded_ == options_.windows.size() && options_.on_pages_loaded) {
      options_.on_pages_loaded();
    }
  };

  w->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->view = create_web_view(context_.get(), related, definition, options_.page_scripts,
                            options_.automation, &w->hooks);
  apply_definition(GTK_WINDOW(w->widget), GTK_WIDGET(w->view), definition);
  gtk_container_add(GTK_CONTAINER(w->widget), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  g_signal_connect(w->widget, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(w->widget, "destroy", G_CALLBACK(on_destroy), w);
  webkit_web_view_load_uri(w->view, app_page_uri(definition.url).c_str());
  windows_.emplace(definition.label, std::move(window));
  return {};
}

Result<void, std::string> GtkShell::build_window(const WindowBuilder& builder) {
  verify_on_main_thread();
  WindowSpec definition{
      .label = builder.label,
      .title = builder.title,
      .url = builder.url,
      .width = builder.inner_width,
      .height = builder.inner_height,
      .min_width = builder.min_inner_width,
      .min_height = builder.min_inner_height,
      .center = builder.center,
      .resizable = builder.resizable,
  };
  if (builder.background) definition.background = *builder.background;
  if (auto created = create_window(definition); !created) return created;
  if (builder.visible) return show_window(builder.label);
  return {};
}

int GtkShell::run_loop() {
  verify_on_main_thread();
  gtk_main();
  return exit_code_;
}

void GtkShell::post_to_main(std::function<void()> fn) {
  // An idle source at default priority: queued behind what is pending, never run inline, and
  // attaching it from any thread wakes the main loop.
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(fn)),
                  &free_posted);
}

Result<void, std::string> GtkShell::emit(std::string_view event, std::string payload_json) {
  Json payload = Json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) {
    return std::unexpected(fmt::format("invalid payload for event {}", event));
  }
  const WeakRef<GtkShell> alive = liveness_.ref();
  if (!alive.get()) return std::unexpected(std::string("the shell is gone"));
  post_to_main([alive, event = std::string(event), payload = std::move(payload)] {
    if (GtkShell* self = alive.get()) self->bridge_.deliver(event, payload);
  });
  return {};
}

void GtkShell::emit_each(const char* event, float value) {
  const char* owner = value_event_.load(std::memory_order_acquire);
  bool claimed = false;
  if (owner == nullptr) {
    if (value_event_.compare_exchange_strong(owner, event, std::memory_order_acq_rel)) {
      value_ring::set_event(values_->layout(), event);
      owner = event;
      claimed = true;
    }
  }
  if (owner != event && std::strcmp(owner, event) != 0) return;
  value_ring::write(values_->layout(), value);
  // The main loop looks at the first value (whose event it did not know yet) and at every value
  // a page listens to; a page that reads the ring costs it nothing.
  if ((claimed || values_listened_.load(std::memory_order_acquire)) && values_wake_ &&
      !values_wake_pending_.exchange(true, std::memory_order_acq_rel)) {
    // The counter cannot overflow with one write per wake-up, and a full one still wakes.
    const std::uint64_t one = 1;
    ignore_failure(::write(values_wake_.get(), &one, sizeof one) == sizeof one,
                   "the loop is woken all the same");
  }
}

void GtkShell::refresh_value_listeners() {
  verify_on_main_thread();
  const char* event = value_event_.load(std::memory_order_acquire);
  const bool listened = event != nullptr && bridge_.has_listener(event);
  // A listener that comes while values flow hears them from then on, not those that waited
  // meanwhile; one that was there before the first value hears them all.
  if (listened && !values_listened_.load() && values_event_known_) {
    values_delivered_ = value_ring::written(values_->layout());
  }
  values_event_known_ = event != nullptr;
  values_listened_.store(listened, std::memory_order_release);
}

void GtkShell::deliver_values() {
  verify_on_main_thread();
  refresh_value_listeners();
  if (!values_listened_.load()) return;
  const char* event = value_event_.load(std::memory_order_acquire);
  value_ring::read(values_->layout(), values_delivered_,
                   [&](float value) { bridge_.deliver_number(event, value); });
}

gboolean GtkShell::on_values_wake(gint fd, GIOCondition, gpointer self) {
  std::uint64_t count = 0;
  ignore_failure(::read(fd, &count, sizeof count) == sizeof count, "nothing was pending then");
  auto* shell = static_cast<GtkShell*>(self);
  // Cleared first: a value written during this pass wakes the loop again.
  shell->values_wake_pending_.store(false, std::memory_order_release);
  shell->deliver_values();
  return G_SOURCE_CONTINUE;
}

void GtkShell::when_page_listens(std::string_view label, std::string_view event,
                                 std::function<void()> fn) {
  if (bridge_.is_listening(label, event)) return fn();
  awaited_listeners_.push_back({std::string(label), std::string(event), std::move(fn)});
}

void GtkShell::page_listens(std::string_view label, std::string_view event) {
  std::vector<std::function<void()>> due;
  std::erase_if(awaited_listeners_, [&](AwaitedListener& awaited) {
    if (awaited.label != label || awaited.event != event) return false;
    due.push_back(std::move(awaited.fn));
    return true;
  });
  for (auto& fn : due) fn();
}

GtkWindow* GtkShell::window(std::string_view label) const {
  verify_on_main_thread();
  auto it = windows_.find(label);
  return it != windows_.end() && it->second->widget ? GTK_WINDOW(it->second->widget) : nullptr;
}

WebKitWebView* GtkShell::web_view(std::string_view label) const {
  verify_on_main_thread();
  auto it = windows_.find(label);
  return it != windows_.end() && it->second->widget ? it->second->view : nullptr;
}

bool GtkShell::has_window(std::string_view label) const { return window(label) != nullptr; }

Result<void, std::string> GtkShell::show_window(std::string_view label) {
  verify_on_main_thread();
  GtkWindow* w = window(label);
  if (!w) return no_window(label);
  gtk_widget_show(GTK_WIDGET(w));
  return {};
}

Result<void, std::string> GtkShell::hide_window(std::string_view label) {
  verify_on_main_thread();
  GtkWindow* w = window(label);
  if (!w) return no_window(label);
  gtk_widget_hide(GTK_WIDGET(w));
  return {};
}

Result<void, std::string> GtkShell::focus_window(std::string_view label) {
  verify_on_main_thread();
  GtkWindow* w = window(label);
  if (!w) return no_window(label);
  gtk_window_present(w);
  return {};
}

bool GtkShell::is_window_visible(std::string_view label) const {
  verify_on_main_thread();
  GtkWindow* w = window(label);
  return w && gtk_widget_get_visible(GTK_WIDGET(w));
}

Result<void, std::string> GtkShell::set_window_position(std::string_view label,
                                                        PhysicalPoint top_left) {
  verify_on_main_thread();
  GtkWindow* w = window(label);
  if (!w) return no_window(label);
  const PhysicalPoint at = unscale_point(top_left, gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  gtk_window_move(w, at.x, at.y);
  // On the next show GTK skips a position equal to the last one it requested itself, although
  // the window was moved since while visible: a hidden window is moved where it will be mapped.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w));
  if (surface != nullptr && !gtk_widget_get_visible(GTK_WIDGET(w))) {
    gdk_window_move(surface, at.x, at.y);
  }
  return {};
}

Result<void, std::string> GtkShell::set_always_on_top(std::string_view label) {
  verify_on_main_thread();
  GtkWindow* w = window(label);
  if (!w) return no_window(label);
  gtk_window_set_keep_above(w, TRUE);
  // Raising restacks without activating; gtk_window_present would take the focus.
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_raise(surface);
  return {};
}

std::optional<MonitorInfo> GtkShell::primary_monitor() {
  verify_on_main_thread();
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Without a configured primary output the first monitor plays that part.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (!monitor) return std::nullopt;
  return describe_monitor(monitor);
}

std::optional<MonitorInfo> GtkShell::window_monitor(std::string_view label) {
  verify_on_main_thread();
  GtkWindow* w = window(label);
  if (!w) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w))) {
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, surface)) {
      return describe_monitor(monitor);
    }
  }
  // Never realised yet: the monitor under the position it will be mapped at.
  int x = 0;
  int y = 0;
  gtk_window_get_position(w, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (!monitor) return std::nullopt;
  return describe_monitor(monitor);
}

std::optional<MonitorInfo> GtkShell::monitor_at(PhysicalPoint point) {
  verify_on_main_thread();
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  const PhysicalPoint at = unscale_point(point, display_scale(display));
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, at.x, at.y);
  if (!monitor) return std::nullopt;
  return describe_monitor(monitor);
}

std::optional<PhysicalPoint> GtkShell::cursor_position() {
  verify_on_main_thread();
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return scale_point({x, y}, display_scale(display));
}

void GtkShell::exit(int code) {
  post_to_main([alive = liveness_.ref(), code] {
    if (GtkShell* self = alive.get()) {
      self->exit_code_ = code;
      gtk_main_quit();
    }
  });
}

Result<void, std::string> GtkShell::start_dragging(std::string_view label) {
  verify_on_main_thread();
  GtkWindow* w = window(label);
  if (!w) return no_window(label);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w));
  if (!surface || !gtk_widget_get_visible(GTK_WIDGET(w))) {
    return std::unexpected(fmt::format("window {} is not shown", label));
  }
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::unexpected(std::string("no pointer device"));
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gdk_window_begin_move_drag_for_device(surface, pointer, GDK_BUTTON_PRIMARY, x, y,
                                        gtk_get_current_event_time());
  return {};
}

void GtkShell::evaluate(std::string_view label, std::string script) {
  WebKitWebView* view = web_view(label);
  if (!view) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::deliver_number(std::string_view label, std::int64_t handler, std::int64_t event_id,
                              std::string_view event, double value) {
  WebKitWebView* view = web_view(label);
  if (!view) return;
  // Numbers travel as doubles: the page sees the same values an emitted JSON number gives.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "handler",
                        g_variant_new_double(static_cast<double>(handler)));
  g_variant_builder_add(&builder, "{sv}", "id",
                        g_variant_new_double(static_cast<double>(event_id)));
  g_variant_builder_add(&builder, "{sv}", "event",
                        g_variant_new_take_string(g_strndup(event.data(), event.size())));
  g_variant_builder_add(&builder, "{sv}", "value", g_variant_new_double(value));
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(
      view, kNumberDeliveryBody.data(), static_cast<gssize>(kNumberDeliveryBody.size()), arguments,
      nullptr, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const auto& hook = w->shell->options_.on_window_event;
  if (!hook) return FALSE;
  return hook(w->definition.label, WindowEvent::CloseRequested) == WindowEventOutcome::Prevent;
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // The record stays (its hooks may still be reached while the view goes down); the label no
  // longer names a window.
  w->widget = nullptr;
  w->shell->bridge_.forget_window(w->definition.label);
  w->shell->refresh_value_listeners();
  w->shell->reload_next_after(w);
}

void GtkShell::web_process_ended(Window& w, std::string_view how) {
  verify_on_main_thread();
  log::error("ERROR: the web process of window {} ended ({})", w.definition.label, how);
  w.process_ended = true;
  // A reload under way went down with the process: the views still waiting wait for the next.
  reloading_ = nullptr;
  // The views that shared the process report one after the other: one restart serves them all.
  if (!web_restart_ && !web_restarts_stopped_) {
    web_restart_ = SourceId(g_idle_add(&GtkShell::restart_web_process, this));
  }
}

gboolean GtkShell::restart_web_process(gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->web_restart_.ended();
  if (!shell->web_restarts_.take(shell->clock_.steady_now())) {
    shell->web_restarts_stopped_ = true;
    log::error(
        "ERROR: the web process ended more than {} times within a minute; it is not started "
        "again, and the windows stay empty until the application restarts",
        kWebProcessRestartsPerMinute);
    return G_SOURCE_REMOVE;
  }
  std::string labels;
  for (auto& [label, window] : shell->windows_) {
    if (window->widget && window->process_ended) labels += labels.empty() ? label : ", " + label;
  }
  log::info("Web process started again for {} (restart {} of {} a minute)", labels,
            shell->web_restarts_.taken(), kWebProcessRestartsPerMinute);
  shell->reload_next_after(nullptr);
  return G_SOURCE_REMOVE;
}

void GtkShell::reload_next_after(const Window* reloading) {
  if (reloading_ != reloading) return;
  reloading_ = nullptr;
  // One view at a time: the first starts the new process and the others join it. WebKit has been
  // seen to leave one of two views that load at once into a process still starting without a
  // page, and the window blank for good.
  for (auto& [label, found] : windows_) {
    Window& window = *found;
    if (!window.widget || !std::exchange(window.process_ended, false)) continue;
    window.restarted = true;
    reloading_ = &window;
    webkit_web_view_load_uri(window.view, app_page_uri(window.definition.url).c_str());
    return;
  }
}

WebKitWebView* GtkShell::next_automation_view() {
  // A driver session asks for a browsing context; it gets our windows' views in order.
  std::size_t index = automation_views_handed_++;
  for (const WindowSpec& definition : options_.windows) {
    if (index-- == 0) return web_view(definition.label);
  }
  return nullptr;
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tavrik");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<GtkShell*>(self)->next_automation_view();
                   }),
                   data);
}

}  // namespace tavrik::platform
