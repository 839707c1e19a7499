#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "platform/linux/common/gobject_ptr.h"
#include "platform/single_instance.h"

namespace tavrik::platform {

namespace {

// A hand-over is a few arguments; more is not ours.
constexpr std::uint32_t kMaxMessage = 1024 * 1024;
constexpr int kIoTimeoutMs = 5000;
constexpr char kAck = 'K';
constexpr std::string_view kRuntimeSocket = "/tavrik-instance.sock";

struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
  std::string path;
  std::string lock_path;
};

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A folder only this user can have made and entered: a real folder (not a link), theirs, mode 0700
// or stricter.
Result<void, std::string> check_private(const std::string& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(errno_text(folder));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077) != 0) {
    return std::unexpected(folder + " is not a private folder of this user");
  }
  return {};
}

// The folder that holds ours: this user's or the system's, and nobody else may make or rename
// names in it (a group may write only when it is the user's own, as with a umask of 002).
Result<void, std::string> check_sheltered(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::unexpected(errno_text(folder));
  const bool others_write =
      (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getgid());
  if (!S_ISDIR(info.st_mode) || (info.st_uid != ::getuid() && info.st_uid != 0) || others_write) {
    return std::unexpected(folder + " can be changed by other users");
  }
  return {};
}

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

// Without a usable runtime folder: "tavrik" in the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache), which no other user can make first (a name in the shared temporary folder or an
// abstract socket name could be taken by anyone, and then both launches would run in full). The
// display is part of the socket's name, so that sessions on other displays, which have no runtime
// folder to tell them apart, each keep their own instance.
Result<std::string, std::string> private_folder() {
  std::string cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    cache = xdg;
  } else if (const std::string home = home_folder(); !home.empty()) {
    cache = home + "/.cache";
  } else {
    return std::unexpected("no home folder");
  }
  while (cache.size() > 1 && cache.back() == '/') cache.pop_back();
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(errno_text(cache));
  TRY(check_sheltered(cache));
  const std::string folder = cache + "/tavrik";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(errno_text(folder));
  TRY(check_private(folder));
  return folder;
}

// $XDG_RUNTIME_DIR, when it is what the session made it: absolute, this user's alone, and short
// enough for a socket address.
std::optional<std::string> runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/' ||
      std::strlen(runtime) + kRuntimeSocket.size() >= sizeof(sockaddr_un::sun_path)) {
    return std::nullopt;
  }
  struct stat info {};
  if (::stat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 0077) != 0) {
    return std::nullopt;
  }
  return std::string(runtime);
}

std::string display_suffix() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr || *display == '\0') display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return {};
  std::string suffix = "-";
  for (const char* c = display; *c != '\0' && suffix.size() < 48; ++c) {
    suffix += std::isalnum(static_cast<unsigned char>(*c)) != 0 || *c == '.' ? *c : '_';
  }
  return suffix;
}

Result<Address, std::string> instance_address() {
  Address address;
  address.addr.sun_family = AF_UNIX;
  if (const auto runtime = runtime_folder()) {
    address.path = *runtime + std::string(kRuntimeSocket);
    address.lock_path = *runtime + "/tavrik-instance.lock";
  } else {
    auto folder = TRY(private_folder());
    const std::string name = folder + "/instance" + display_suffix();
    address.path = name + ".sock";
    address.lock_path = name + ".lock";
  }
  if (address.path.size() >= sizeof address.addr.sun_path) {
    return std::unexpected("the instance socket path is too long: " + address.path);
  }
  std::memcpy(address.addr.sun_path, address.path.c_str(), address.path.size() + 1);
  address.length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.path.size() + 1);
  return address;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
}

bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, kIoTimeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

// Neither a full listen queue (connect) nor a held lock (flock) can be waited for with poll; both
// are tried again every few milliseconds until the hand-over's deadline.
constexpr auto kRetryPause = std::chrono::milliseconds(10);

void pause_before_retry() {
  timespec pause{0, std::chrono::duration_cast<std::chrono::nanoseconds>(kRetryPause).count()};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

std::chrono::steady_clock::time_point io_deadline() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    if (!wait_for(fd, POLLOUT)) return false;
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
  Json message = Json::object();
  message["args"] = args;
  message["cwd"] = cwd;
  std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string framed(4, '\0');
  for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>((size >> (8 * (3 - i))) & 0xFF);
  return framed + body;
}

enum class HandOver { Done, Gone, Failed };

// Connected to a live instance: hand over and wait for its acknowledgement. Gone: the instance
// closed the connection unanswered (it was ending), so this launch may take its place.
HandOver hand_over(int fd, const std::vector<std::string>& args, const std::string& cwd,
                   std::string& error) {
  if (!peer_is_same_user(fd)) {
    error = "the instance socket belongs to another user";
    return HandOver::Failed;
  }
  const std::string message = encode(args, cwd);
  if (!write_all(fd, message.data(), message.size())) {
    error = "the running instance did not take the arguments";
    return errno == EPIPE || errno == ECONNRESET ? HandOver::Gone : HandOver::Failed;
  }
  if (!wait_for(fd, POLLIN)) {
    error = "the running instance did not answer";
    return HandOver::Failed;
  }
  char ack = 0;
  const ssize_t n = ::recv(fd, &ack, 1, 0);
  if (n == 1 && ack == kAck) return HandOver::Done;
  error = "the running instance did not answer";
  return n == 0 || errno == ECONNRESET ? HandOver::Gone : HandOver::Failed;
}

// Held while a launch finds out whether it is the primary, so that two launches at the same
// moment take turns. Released when the descriptor closes.
enum class Locked { Yes, Busy };
Result<Locked, std::string> lock_within_deadline(const UniqueFd& fd, const std::string& path) {
  const auto deadline = io_deadline();
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return Locked::Yes;
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(errno_text(path));
    if (std::chrono::steady_clock::now() >= deadline) return Locked::Busy;
    pause_before_retry();
  }
}

// Connects without waiting for good: a copy that is stopped stops accepting, and once its listen
// queue is full (launches that gave up stay in it) a blocking connect would never come back.
enum class Connected { Yes, NobodyListens, Busy };
Result<Connected, std::string> connect_within_deadline(int fd, const Address& address) {
  const auto deadline = io_deadline();
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0) {
      return Connected::Yes;
    }
    if (errno == ECONNREFUSED || errno == ENOENT) return Connected::NobodyListens;
    if (errno != EAGAIN && errno != EINTR) return std::unexpected(errno_text("connect"));
    if (std::chrono::steady_clock::now() >= deadline) return Connected::Busy;
    pause_before_retry();
  }
}

}  // namespace

struct SingleInstance::Impl {
  UniqueFd listen_fd;
  std::string path;
  OnSecondInstance on_second_instance;
  GObjectPtr<GSocketService> service;
};

namespace {

std::optional<std::vector<std::string>> read_hand_over(GSocketConnection* connection,
                                                       std::string& cwd) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  unsigned char head[4];
  gsize got = 0;
  if (!g_input_stream_read_all(in, head, 4, &got, nullptr, nullptr) || got != 4)
    return std::nullopt;
  const std::uint32_t size = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                             (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
  if (size > kMaxMessage) return std::nullopt;
  std::string body(size, '\0');
  if (!g_input_stream_read_all(in, body.data(), size, &got, nullptr, nullptr) || got != size) {
    return std::nullopt;
  }
  Json message = Json::parse(body, nullptr, false);
  if (!message.is_object() || !message.contains("args") || !message["args"].is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> args;
  for (const Json& arg : message["args"]) {
    if (!arg.is_string()) return std::nullopt;
    args.push_back(arg.get<std::string>());
  }
  if (auto it = message.find("cwd"); it != message.end() && it->is_string()) {
    cwd = it->get<std::string>();
  }
  return args;
}

gboolean on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*,
                gpointer user_data) {
  auto* impl = static_cast<SingleInstance::Impl*>(user_data);
  GSocket* socket = g_socket_connection_get_socket(connection);
  if (!peer_is_same_user(g_socket_get_fd(socket))) return TRUE;  // only the same user
  g_socket_set_timeout(socket, kIoTimeoutMs / 1000);
  std::string cwd;
  auto args = read_hand_over(connection, cwd);
  if (!args) return TRUE;
  impl->on_second_instance(std::move(*args), std::move(cwd));
  const char ack = kAck;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, &ack, 1, nullptr, nullptr, nullptr);
  return TRUE;
}

}  // namespace

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() {
  if (impl_->service) {
    g_socket_service_stop(impl_->service.get());
    g_socket_listener_close(G_SOCKET_LISTENER(impl_->service.get()));
  }
  impl_->service.reset();  // waits for hand-overs being read
  impl_->listen_fd.reset();
  ::unlink(impl_->path.c_str());
}

Result<SingleInstance::Acquired, std::string> SingleInstance::acquire(
    const std::vector<std::string>& args, const std::string& cwd) {
  const Address address = TRY(instance_address());
  // Two launches at the same moment take turns: one binds, the other then finds it.
  UniqueFd lock(::open(address.lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(errno_text(address.lock_path));
  if (TRY(lock_within_deadline(lock, address.lock_path)) == Locked::Busy) {
    return Unanswered{"another launch has held the instance lock for 5 s"};
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno_text("socket"));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0) {
      if (::listen(fd.get(), 16) != 0) return std::unexpected(errno_text("listen"));
      auto impl = std::make_unique<Impl>();
      impl->listen_fd = std::move(fd);
      impl->path = address.path;
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    if (errno != EADDRINUSE) return std::unexpected(errno_text("bind"));

    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!client) return std::unexpected(errno_text("socket"));
    const Connected connected = TRY(connect_within_deadline(client.get(), address));
    if (connected == Connected::Busy) {
      return Unanswered{"the running instance has not taken a connection for 5 s"};
    }
    if (connected == Connected::Yes) {
      std::string error;
      switch (hand_over(client.get(), args, cwd, error)) {
        case HandOver::Done:
          return HandedOver{};
        case HandOver::Failed:
          return Unanswered{error};
        case HandOver::Gone:
          ::unlink(address.path.c_str());
          continue;
      }
    }
    // Nobody listens: the socket of an instance that crashed. Take it over.
    ::unlink(address.path.c_str());
  }
  return std::unexpected("the instance socket cannot be taken over");
}

void SingleInstance::serve(OnSecondInstance on_second_instance) {
  verify_on_main_thread();
  impl_->on_second_instance = std::move(on_second_instance);
  GError* raw = nullptr;
  // The GSocket owns a duplicate; ours stays open until the destructor.
  const int fd = ::dup(impl_->listen_fd.get());
  GObjectPtr<GSocket> socket(fd < 0 ? nullptr : g_socket_new_from_fd(fd, &raw));
  GErrorPtr error(raw);
  if (!socket) {
    if (fd >= 0) ::close(fd);
    log::error("Single instance unavailable: {}", error ? error->message : "?");
    return;
  }
  // A thread per connection, without a cap: a fixed pool held by idle connections would leave a
  // real launch unanswered.
  impl_->service.reset(g_threaded_socket_service_new(-1));
  raw = nullptr;
  if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(impl_->service.get()), socket.get(), nullptr,
                                    &raw)) {
    GErrorPtr failed(raw);
    log::error("Single instance unavailable: {}", failed ? failed->message : "?");
    impl_->service.reset();
    return;
  }
  g_signal_connect(impl_->service.get(), "run", G_CALLBACK(on_run), impl_.get());
  g_socket_service_start(impl_->service.get());
}

}  // namespace tavrik::platform
