/*
 * Starts a private X server with a compositing manager and reads the blended screen back from the
 * root window. The steps depend on each other: the server reports its display number through a
 * pipe, the root background is set over that display, and only then is the manager started and
 * awaited. A failed step returns its error text, and the destructor of the half-built object ends
 * what was already running.
 */
#include "support/desktop/composited_x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "base/unique_fd.h"
#include "support/desktop/x_display.h"
#include "support/eventually.h"
#include "support/patience.h"
#include "support/spawn.h"

namespace tavrik::testing {
namespace {

using namespace std::chrono_literals;

// Does nothing for a process that never started or was already reaped, since kill and waitpid give
// ids of 0 and below a wider meaning.
void end(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// The server writes its display number and a line feed to the descriptor once it listens.
Result<std::string, std::string> read_display_number(int fd) {
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + patient(20s);
  // Reads byte by byte up to the line feed, so "99\n" gives "99". The deadline covers the whole
  // number and not each byte.
  while (number.empty() || number.back() != '\n') {
    pollfd wait{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The check for time left comes first because poll takes a negative timeout as waiting without
    // limit.
    if (left <= 0ms || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
      return std::unexpected(std::string("Xvfb did not start"));
    }
    char c = 0;
    // End of file means that no write end is open any more, so the server has gone.
    if (::read(fd, &c, 1) != 1) return std::unexpected(std::string("Xvfb ended at start"));
    number.push_back(c);
  }
  number.pop_back();
  return number;
}

}  // namespace

Result<std::unique_ptr<CompositedXServer>, std::string> CompositedXServer::start(int width,
                                                                                 int height) {
  std::unique_ptr<CompositedXServer> server(new CompositedXServer());
  int pipe_fds[2];
  // Both ends close on exec; the server gets only the duplicate made for it at kChildFd.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string("no pipe"));
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  constexpr int kChildFd = 3;
  SpawnActions actions;
  actions.dup(write_end.get(), kChildFd).open(2, "/dev/null", O_WRONLY);
  server->server_ = spawn_process(
      {"Xvfb", "-displayfd", std::to_string(kChildFd), "-screen", "0",
       std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
      {}, &actions);
  // This process must give up its own write end, or the read would never see end of file if the
  // server died early.
  write_end.reset();
  if (server->server_ <= 0) return std::unexpected(std::string("Xvfb cannot be started"));
  server->display_ = ":" + TRY(read_display_number(read_end.get()));

  {
    // The compositing manager paints the root window's pixmap (_XROOTPMAP_ID) beneath every
    // window; without one it fills grey. A known colour instead, kept after this connection ends.
    DisplayPtr x(XOpenDisplay(server->display_.c_str()));
    if (!x) return std::unexpected("cannot open " + server->display_);
    Display* d = x.get();
    const Window root = DefaultRootWindow(d);
    // One pixel is enough, as the background is tiled over the root window whatever its size.
    const Pixmap tile = XCreatePixmap(d, root, 1, 1, DefaultDepth(d, DefaultScreen(d)));
    GC gc = XCreateGC(d, tile, 0, nullptr);
    XSetForeground(d, gc, kBackground);
    XFillRectangle(d, tile, gc, 0, 0, 1, 1);
    XFreeGC(d, gc);
    // Xlib takes format 32 data as an array of longs, which matches the width of a Pixmap id, so
    // its address can be passed directly.
    XChangeProperty(d, root, XInternAtom(d, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&tile), 1);
    XSetWindowBackgroundPixmap(d, root, tile);
    XClearWindow(d, root);
    // In the default mode the pixmap would be freed with this connection, leaving the property
    // naming nothing. It also keeps the server from resetting when its last client leaves.
    XSetCloseDownMode(d, RetainPermanent);
  }

  SpawnActions quiet;
  quiet.open(2, "/dev/null", O_WRONLY);
  server->compositor_ = spawn_process({"xcompmgr"}, {{"DISPLAY", server->display_}}, &quiet);
  if (server->compositor_ <= 0) return std::unexpected(std::string("xcompmgr cannot be started"));

  // A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
  DisplayPtr x(XOpenDisplay(server->display_.c_str()));
  if (!x) return std::unexpected("cannot open " + server->display_);
  const Atom selection = XInternAtom(x.get(), "_NET_WM_CM_S0", False);
  bool ended = false;
  const bool owned = eventually(
      [&] {
        // WNOHANG makes this a poll: it answers the id once the manager has exited and 0 while it
        // runs. An early exit thus ends the wait without using up the time limit.
        ended = ::waitpid(server->compositor_, nullptr, WNOHANG) == server->compositor_;
        return ended || XGetSelectionOwner(x.get(), selection) != None;
      },
      10s, 25ms);
  if (ended) {
    // The poll above has reaped the process, so the destructor must not signal or wait for this id
    // again.
    server->compositor_ = -1;
    return std::unexpected(std::string("xcompmgr ended at start"));
  }
  if (!owned) return std::unexpected(std::string("xcompmgr did not take the screen over"));
  return server;
}

CompositedXServer::~CompositedXServer() {
  // The manager is a client of the server, so it goes while its display still exists.
  end(compositor_);
  end(server_);
}

std::vector<std::uint32_t> CompositedXServer::screen_pixels(int x, int y, int width,
                                                            int height) const {
  std::vector<std::uint32_t> pixels;
  DisplayPtr connection(XOpenDisplay(display_.c_str()));
  if (!connection) return pixels;
  Display* d = connection.get();
  // The rectangle has to lie within the screen; XGetImage raises a BadMatch error otherwise.
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return pixels;
  pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      // Keeps the low 24 bits, so that 0xff2080c0 compares equal to 0x2080c0.
      pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row)) & 0xFFFFFF);
    }
  }
  XDestroyImage(image);
  return pixels;
}

}  // namespace tavrik::testing
