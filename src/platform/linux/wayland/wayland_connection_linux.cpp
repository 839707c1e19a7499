/*
 * Holds the program's Wayland connection, with the list of globals the compositor announces and
 * one seat. Opening connects, collects the globals through a blocking round trip and binds the
 * seat; further globals can then be bound and their answers awaited the same way. Once watching
 * starts, the GLib main loop reads and dispatches events, and a flush the socket cannot take in
 * full is finished from there. An error on the display is final: `lost()` logs it once, and
 * reading stops.
 */
#include "platform/linux/wayland/wayland_connection_linux.h"

#include <errno.h>
#include <glib-unix.h>
#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "platform/linux/common/owned_handle.h"

namespace tavrik::platform {
namespace {

using std::chrono::steady_clock;

constexpr auto kAnswerDeadline = std::chrono::seconds(1);

using DisplayPtr = Owned<wl_display, &wl_display_disconnect>;
using RegistryPtr = Owned<wl_registry, &wl_registry_destroy>;
using SeatPtr = Owned<wl_seat, &wl_seat_destroy>;
using CallbackPtr = Owned<wl_callback, &wl_callback_destroy>;

struct Global {
  std::uint32_t name;
  std::string interface;
  std::uint32_t version;
};

// A protocol error fills in `interface`, and the code then belongs to that interface. For other
// failures, such as a closed socket, it stays null and the display's errno value is described.
std::string describe_failure(wl_display* display) {
  const wl_interface* interface = nullptr;
  std::uint32_t id = 0;
  const std::uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
  if (interface != nullptr) {
    return fmt::format("the compositor refused a request ({} error {})", interface->name, code);
  }
  return fmt::format("the connection to the compositor failed: {}",
                     std::strerror(wl_display_get_error(display)));
}

}  // namespace

struct WaylandConnection::Impl {
  DisplayPtr display;
  RegistryPtr registry;
  SeatPtr seat;
  std::vector<Global> globals;
  SourceId reading;
  SourceId writing;
  bool reported = false;

  // The sources go first, since their callbacks use the display. The flush gives requests still
  // queued a last chance to leave while the display is open: declared first, `display` is
  // disconnected last.
  ~Impl() {
    reading.reset();
    writing.reset();
    seat.reset();
    registry.reset();
    if (display) wl_display_flush(display.get());
  }

  // A display error never clears, so once this returns true it stays true; `reported` keeps
  // repeated calls from logging it again.
  bool lost() {
    if (wl_display_get_error(display.get()) == 0) return false;
    if (!reported) {
      reported = true;
      log::error("Wayland: {}", describe_failure(display.get()));
    }
    return true;
  }

  // Reads what has come (the source fires only when there is something, so nothing waits) and
  // runs the listeners. A closed connection sets the display's error on the read.
  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    wl_display* display = impl->display.get();
    // A nonzero result means events are already queued: the read is skipped and the dispatch below
    // takes them.
    if (wl_display_prepare_read(display) == 0) wl_display_read_events(display);
    wl_display_dispatch_pending(display);
    if (!impl->lost()) return G_SOURCE_CONTINUE;
    impl->reading.ended();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_writable(gint, GIOCondition, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (wl_display_flush(impl->display.get()) < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
    impl->writing.ended();
    return G_SOURCE_REMOVE;
  }
};

Result<std::unique_ptr<WaylandConnection>, std::string> WaylandConnection::open() {
  auto impl = std::make_unique<Impl>();
  impl->display.reset(wl_display_connect(nullptr));
  if (!impl->display) {
    return std::unexpected(
        fmt::format("no Wayland compositor to connect to: {}", std::strerror(errno)));
  }
  impl->registry.reset(wl_display_get_registry(impl->display.get()));
  static const wl_registry_listener kGlobals = {
      .global =
          [](void* data, wl_registry*, std::uint32_t name, const char* interface,
             std::uint32_t version) {
            static_cast<Impl*>(data)->globals.push_back({name, interface, version});
          },
      .global_remove =
          [](void* data, wl_registry*, std::uint32_t name) {
            std::erase_if(static_cast<Impl*>(data)->globals,
                          [name](const Global& global) { return global.name == name; });
          },
  };
  // The listener holds a raw pointer to the Impl, which stays valid because moving the
  // `unique_ptr` leaves the object in place. `globals` is empty until the round trip below
  // dispatches the announcements.
  wl_registry_add_listener(impl->registry.get(), &kGlobals, impl.get());
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection(std::move(impl)));
  TRY(connection->await_answers());
  connection->impl_->seat.reset(static_cast<wl_seat*>(connection->bind(wl_seat_interface, 1)));
  return connection;
}

WaylandConnection::WaylandConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WaylandConnection::~WaylandConnection() = default;

wl_display* WaylandConnection::display() const { return impl_->display.get(); }

wl_seat* WaylandConnection::seat() const { return impl_->seat.get(); }

// Binds the first announced global with this interface name, or returns null if there is none.
// Binding above the announced version is a protocol error, so the lower one is used: asking for 3
// when 2 is announced binds 2.
void* WaylandConnection::bind(const wl_interface& interface, std::uint32_t version) {
  const auto found = std::ranges::find_if(
      impl_->globals, [&](const Global& global) { return global.interface == interface.name; });
  if (found == impl_->globals.end()) return nullptr;
  return wl_registry_bind(impl_->registry.get(), found->name, &interface,
                          std::min(version, found->version));
}

// Sends a sync, which the compositor answers after handling the requests before it, and dispatches
// until that answer arrives. Other listeners on the default queue run meanwhile.
Result<void, std::string> WaylandConnection::await_answers() {
  static const wl_callback_listener kDone = {
      .done = [](void* done, wl_callback*, std::uint32_t) { *static_cast<bool*>(done) = true; },
  };
  wl_display* display = impl_->display.get();
  bool done = false;
  // Declared after `done` and so destroyed before it: after an early return, a late answer cannot
  // write to the dead variable.
  CallbackPtr sync(wl_display_sync(display));
  if (!sync) return std::unexpected(describe_failure(display));
  wl_callback_add_listener(sync.get(), &kDone, &done);
  const auto deadline = steady_clock::now() + kAnswerDeadline;
  while (!done) {
    if (wl_display_dispatch_pending(display) < 0) return std::unexpected(describe_failure(display));
    if (done) break;
    // Nonzero means events are still queued, so the loop goes back to dispatch them. After zero,
    // every path has to read or cancel, or another reading thread would wait forever.
    if (wl_display_prepare_read(display) != 0) continue;
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return std::unexpected(describe_failure(display));
    }
    // Rounded up, so 0.3 ms left still polls for 1 ms instead of counting as expired.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
    pollfd readable{wl_display_get_fd(display), POLLIN, 0};
    const int ready = left > 0 ? ::poll(&readable, 1, static_cast<int>(left)) : 0;
    if (ready <= 0) {
      wl_display_cancel_read(display);
      if (ready < 0 && errno == EINTR) continue;
      return std::unexpected(std::string("the compositor did not answer within a second"));
    }
    if (wl_display_read_events(display) < 0) return std::unexpected(describe_failure(display));
  }
  if (wl_display_get_error(display) != 0) return std::unexpected(describe_failure(display));
  return {};
}

void WaylandConnection::watch() {
  verify_on_main_thread();
  if (impl_->reading) return;
  impl_->reading = SourceId(g_unix_fd_add(wl_display_get_fd(impl_->display.get()),
                                          static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          &Impl::on_readable, impl_.get()));
}

void WaylandConnection::flush() {
  wl_display* display = impl_->display.get();
  // Only a full socket needs the writable source, and one already waiting will send the newer
  // requests too.
  if (wl_display_flush(display) >= 0 || errno != EAGAIN || impl_->writing) return;
  impl_->writing = SourceId(
      g_unix_fd_add(wl_display_get_fd(display), G_IO_OUT, &Impl::on_writable, impl_.get()));
}

bool WaylandConnection::lost() { return impl_->lost(); }

}  // namespace tavrik::platform
