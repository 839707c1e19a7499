#include "platform/linux/wayland/clipboard_data_control_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <ctime>
#include <list>
#include <memory>
#include <utility>

#include "base/main_thread.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "platform/linux/common/owned_handle.h"
#include "platform/linux/wayland/protocols/wlr-data-control-unstable-v1-client-protocol.h"

namespace tavrik::platform {
namespace {

using ManagerPtr = Owned<zwlr_data_control_manager_v1, &zwlr_data_control_manager_v1_destroy>;
using DevicePtr = Owned<zwlr_data_control_device_v1, &zwlr_data_control_device_v1_destroy>;
using SourcePtr = Owned<zwlr_data_control_source_v1, &zwlr_data_control_source_v1_destroy>;
using OfferPtr = Owned<zwlr_data_control_offer_v1, &zwlr_data_control_offer_v1_destroy>;
using TextPtr = Owned<char, &g_free>;

// What Wayland and X11 programs ask text for (XWayland maps the X11 names itself).
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                      "TEXT", "STRING"};

// write(2) to a pipe whose reader has gone raises SIGPIPE, which would end the process: it is held
// back on this thread for the call, and one it raised is taken away.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  const ssize_t written = ::write(fd, data, size);
  const int error = errno;
  if (written < 0 && error == EPIPE) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

}  // namespace

struct DataControlClipboard::Impl {
  // One paste being served: the text goes out as the reader takes it.
  struct Transfer {
    Impl* owner;
    UniqueFd fd;
    std::shared_ptr<const std::string> text;
    std::size_t written = 0;
    SourceId waiting;
  };
  // One text offered as the selection, until the compositor replaces it.
  struct Offered {
    Impl* owner;
    SourcePtr source;
    std::shared_ptr<const std::string> text;
  };

  WaylandConnection& wayland;
  ManagerPtr manager;
  DevicePtr device;
  OfferPtr selection;
  std::list<Offered> offered;
  std::list<Transfer> transfers;

  explicit Impl(WaylandConnection& connection) : wayland(connection) {}
  ~Impl() {
    transfers.clear();
    offered.clear();
    selection.reset();
    device.reset();
    manager.reset();
  }

  // Writes what the pipe takes now; false once the transfer is over, done or failed.
  static bool write_some(Transfer& transfer) {
    const std::string& text = *transfer.text;
    while (transfer.written < text.size()) {
      const ssize_t n = write_without_sigpipe(transfer.fd.get(), text.data() + transfer.written,
                                              text.size() - transfer.written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      if (n <= 0) return false;
      transfer.written += static_cast<std::size_t>(n);
    }
    return false;
  }

  void forget(const Transfer& transfer) {
    transfers.remove_if([&](const Transfer& t) { return &t == &transfer; });
  }

  static gboolean on_writable(gint, GIOCondition, gpointer data) {
    auto& transfer = *static_cast<Transfer*>(data);
    if (write_some(transfer)) return G_SOURCE_CONTINUE;
    transfer.waiting.ended();
    transfer.owner->forget(transfer);
    return G_SOURCE_REMOVE;
  }

  void serve(const std::shared_ptr<const std::string>& text, int fd) {
    Transfer& transfer = transfers.emplace_back(Transfer{this, UniqueFd(fd), text});
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (!write_some(transfer)) return forget(transfer);
    transfer.waiting = SourceId(g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_OUT | G_IO_HUP | G_IO_ERR), &on_writable, &transfer));
  }

  static constexpr zwlr_data_control_source_v1_listener kSourceListener = {
      .send =
          [](void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
            auto& offer = *static_cast<Offered*>(data);
            offer.owner->serve(offer.text, fd);
          },
      .cancelled =
          [](void* data, zwlr_data_control_source_v1*) {
            auto& offer = *static_cast<Offered*>(data);
            offer.owner->offered.remove_if([&](const Offered& o) { return &o == &offer; });
          },
  };

  // Every change of the selection (ours too) comes with an offer of the new one, which is only
  // let go: the previous one is destroyed at each change, as the protocol asks.
  static constexpr zwlr_data_control_device_v1_listener kDeviceListener = {
      .data_offer = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
      .selection =
          [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
            static_cast<Impl*>(data)->selection.reset(offer);
          },
      .finished = [](void* data,
                     zwlr_data_control_device_v1*) { static_cast<Impl*>(data)->device.reset(); },
      .primary_selection = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
  };
};

Result<std::unique_ptr<DataControlClipboard>, std::string> DataControlClipboard::create(
    WaylandConnection& wayland) {
  auto impl = std::make_unique<Impl>(wayland);
  // Version 1: the primary selection is not ours to serve.
  impl->manager.reset(static_cast<zwlr_data_control_manager_v1*>(
      wayland.bind(zwlr_data_control_manager_v1_interface, 1)));
  if (!impl->manager) {
    return std::unexpected(std::string("the compositor offers no zwlr_data_control_manager_v1"));
  }
  if (!wayland.seat()) return std::unexpected(std::string("the compositor offers no seat"));
  impl->device.reset(
      zwlr_data_control_manager_v1_get_data_device(impl->manager.get(), wayland.seat()));
  zwlr_data_control_device_v1_add_listener(impl->device.get(), &Impl::kDeviceListener, impl.get());
  return std::unique_ptr<DataControlClipboard>(new DataControlClipboard(std::move(impl)));
}

DataControlClipboard::DataControlClipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DataControlClipboard::~DataControlClipboard() = default;

Result<void, std::string> DataControlClipboard::set_text(std::string_view utf8) {
  verify_on_main_thread();
  Impl& impl = *impl_;
  if (impl.wayland.lost())
    return std::unexpected(std::string("the compositor closed the connection"));
  if (!impl.device)
    return std::unexpected(std::string("the compositor took the seat's clipboard away"));
  // Invalid sequences become U+FFFD, as on the X11 side.
  TextPtr valid(g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size())));
  Impl::Offered& offer = impl.offered.emplace_back(Impl::Offered{
      &impl,
      SourcePtr(zwlr_data_control_manager_v1_create_data_source(impl.manager.get())),
      std::make_shared<const std::string>(valid.get()),
  });
  zwlr_data_control_source_v1_add_listener(offer.source.get(), &Impl::kSourceListener, &offer);
  for (const char* type : kTextTypes) zwlr_data_control_source_v1_offer(offer.source.get(), type);
  zwlr_data_control_device_v1_set_selection(impl.device.get(), offer.source.get());
  impl.wayland.flush();
  return {};
}

}  // namespace tavrik::platform
