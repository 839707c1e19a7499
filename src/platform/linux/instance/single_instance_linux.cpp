#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/unique_fd.h"
#include "platform/linux/instance/hand_over_message.h"
#include "platform/linux/instance/hand_over_server.h"
#include "platform/linux/instance/instance_place_linux.h"
#include "platform/single_instance.h"

namespace tavrik::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The whole hand-over, from the first look at the lock to the commit.
constexpr auto kLaunchDeadline = std::chrono::seconds(5);
// A lock that is held or a listen queue that is full cannot be waited for with poll: both are
// tried again every few milliseconds until the deadline.
constexpr auto kRetryPause = std::chrono::milliseconds(10);

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

void pause_before_retry() {
  timespec pause{0, std::chrono::duration_cast<std::chrono::nanoseconds>(kRetryPause).count()};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int rc = ::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

// The lock the primary holds for as long as it runs: a regular file of this user's in the
// guard's folder, never followed through a link.
Result<UniqueFd, std::string> open_lock(const InstancePlace& place) {
  UniqueFd lock(::openat(place.folder.get(), place.lock_name.c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!lock) return std::unexpected(errno_text(place.lock_path()));
  struct stat info {};
  if (::fstat(lock.get(), &info) != 0) return std::unexpected(errno_text(place.lock_path()));
  if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    return std::unexpected(place.lock_path() + " is not a lock file of this user");
  }
  return lock;
}

enum class HandOver { Done, Gone, Failed };

// Connected to a live instance: hand over, wait for its answer and commit. Gone: the instance
// closed the connection before answering (it was ending, or let a newer connection in), so
// nothing was handed over and the launch may try again.
HandOver hand_over(int fd, std::string_view message, Clock::time_point deadline,
                   std::string& error) {
  if (!peer_is_this_user(fd)) {
    error = "the instance socket belongs to another user";
    return HandOver::Failed;
  }
  while (!message.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) {
      error = "the running instance did not take the arguments";
      return HandOver::Failed;
    }
    const ssize_t n = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return HandOver::Gone;
    message.remove_prefix(static_cast<std::size_t>(n));
  }
  error = "the running instance did not answer";
  if (!wait_for(fd, POLLIN, deadline)) return HandOver::Failed;
  char answer = 0;
  const ssize_t n = ::recv(fd, &answer, 1, 0);
  if (n == 0 || (n < 0 && errno == ECONNRESET)) return HandOver::Gone;
  if (n != 1 || answer != kTaken) return HandOver::Failed;
  // The point of no return: once this is queued the instance acts on it. A refused commit means
  // it let the connection go without acting; this launch does not try again all the same, since
  // an instance of an earlier kind acts before it answers and then closes.
  const char commit = kCommit;
  if (::send(fd, &commit, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) return HandOver::Done;
  error = "the running instance closed the connection before the hand-over was confirmed";
  return HandOver::Failed;
}

enum class Connected { Yes, NobodyListens, Busy };
// Connects without waiting: a copy that is stopped stops accepting, and once its listen queue is
// full a blocking connect would never come back.
Result<Connected, std::string> connect_to(int fd, const SocketAddress& address) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0) {
      return Connected::Yes;
    }
    if (errno == EINTR) continue;
    if (errno == ECONNREFUSED || errno == ENOENT) return Connected::NobodyListens;
    if (errno == EAGAIN) return Connected::Busy;
    return std::unexpected(errno_text("connect"));
  }
}

// What sits at the socket's name when nobody listens there: the socket of a crashed instance is
// removed (only the lock's holder does that), anything else makes the guard unusable.
Result<void, std::string> remove_stale_socket(const InstancePlace& place) {
  struct stat info {};
  if (::fstatat(place.folder.get(), place.socket_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Result<void, std::string>{}
                           : std::unexpected(errno_text(place.socket_path()));
  }
  if (!S_ISSOCK(info.st_mode)) return std::unexpected(place.socket_path() + " is not a socket");
  if (::unlinkat(place.folder.get(), place.socket_name.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(errno_text(place.socket_path()));
  }
  return {};
}

}  // namespace

struct SingleInstance::Impl {
  UniqueFd listen_fd;
  UniqueFd lock;
  std::string path;
  std::optional<HandOverServer> server;
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() {
  impl_->server.reset();
  // In this order: a launch that finds no socket waits for the lock, and then starts in our place.
  if (impl_->listen_fd && !impl_->path.empty()) ::unlink(impl_->path.c_str());
  impl_->listen_fd.reset();
  impl_->lock.reset();
}

std::unique_ptr<SingleInstance> SingleInstance::adopt(InstanceHandles handles) {
  auto impl = std::make_unique<Impl>();
  impl->listen_fd = UniqueFd(handles.listen_fd);
  impl->lock = UniqueFd(handles.lock_fd);
  impl->path = std::move(handles.socket_path);
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
}

InstanceHandles SingleInstance::release() {
  impl_->server.reset();
  return {impl_->listen_fd.release(), impl_->lock.release(), std::exchange(impl_->path, {})};
}

Result<SingleInstance::Acquired, std::string> SingleInstance::acquire(
    const std::vector<std::string>& args, const std::string& cwd) {
  const InstancePlace place = TRY(find_instance_place());
  const SocketAddress address = TRY(socket_address(place));
  UniqueFd lock = TRY(open_lock(place));
  std::optional<std::string> message;
  const auto deadline = Clock::now() + kLaunchDeadline;
  std::string waiting = "the running instance has not taken a connection for 5 s";
  for (;;) {
    const bool free = ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
    if (!free && errno != EWOULDBLOCK && errno != EINTR) {
      return std::unexpected(errno_text(place.lock_path()));
    }
    if (free) {
      // No instance holds the lock: this launch becomes it, unless an instance of an earlier
      // kind listens without one.
      UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!fd) return std::unexpected(errno_text("socket"));
      if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0) {
        if (::listen(fd.get(), 64) != 0) return std::unexpected(errno_text("listen"));
        auto impl = std::make_unique<Impl>();
        impl->listen_fd = std::move(fd);
        impl->lock = std::move(lock);
        impl->path = place.socket_path();
        return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
      }
      if (errno != EADDRINUSE) return std::unexpected(errno_text(place.socket_path()));
    }
    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!client) return std::unexpected(errno_text("socket"));
    switch (TRY(connect_to(client.get(), address))) {
      case Connected::Yes: {
        if (!message) {
          auto encoded = encode_hand_over({args, cwd});
          if (!encoded) return Unanswered{encoded.error()};
          message = std::move(*encoded);
        }
        std::string error;
        switch (hand_over(client.get(), *message, deadline, error)) {
          case HandOver::Done:
            return HandedOver{};
          case HandOver::Failed:
            return Unanswered{error};
          case HandOver::Gone:
            waiting = "the running instance let the connection go without taking the arguments";
            break;
        }
        break;
      }
      case Connected::NobodyListens:
        if (free) {
          // The socket of an instance that crashed: bound anew on the next round.
          TRY(remove_stale_socket(place));
          waiting = "the instance socket cannot be taken over";
          break;
        }
        // The holder of the lock is starting and has not bound yet, or is ending.
        waiting = "the running instance holds its lock but has not listened for 5 s";
        break;
      case Connected::Busy:
        waiting = "the running instance has not taken a connection for 5 s";
        break;
    }
    if (Clock::now() >= deadline) return Unanswered{waiting};
    pause_before_retry();
  }
}

void SingleInstance::serve(OnSecondInstance on_second_instance) {
  impl_->server.emplace(impl_->listen_fd.get(),
                        [on_second_instance = std::move(on_second_instance)](HandOverMessage m) {
                          on_second_instance(std::move(m.args), std::move(m.cwd));
                        });
}

}  // namespace tavrik::platform
