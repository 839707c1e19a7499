/*
 * Runs a PulseAudio daemon inside a temporary folder and drives it through shell commands. One
 * environment prefix goes before both the daemon's command and pactl's, so both find the runtime
 * folder, home and socket in that place. The object owns the folder and the daemon's pid, and
 * stop() gives up both, the daemon first. Separately, a scope object swaps this process's own
 * PULSE_SERVER and PULSE_COOKIE, which the prefix does not touch.
 */
#include "support/private_pulse_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include "base/result.h"

namespace tavrik::testing {

namespace {

// Makes the text one word for the shell; it must hold no single quote, which would end the quoting
// early.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

void restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// Copies the value, as a later setenv may invalidate getenv's pointer. An unset variable stays
// distinct from an empty one.
std::optional<std::string> current(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

Result<PrivatePulseServer, std::string> PrivatePulseServer::start(
    const std::vector<std::string>& modules) {
  char dir_template[] = "/tmp/tavrik-pulse.XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return std::unexpected(std::string("mkdtemp failed"));
  PrivatePulseServer server;
  server.dir_ = dir_template;
  std::filesystem::create_directories(server.dir_ / "home");

  // Off the session bus: the session's own server holds the name a second one would claim.
  std::string command = server.environment() + "DBUS_SESSION_BUS_ADDRESS=" +
                        quoted("unix:path=" + (server.dir_ / "no-bus").string()) +
                        " pulseaudio -n -D --exit-idle-time=-1 --disallow-exit --log-target=file:" +
                        quoted((server.dir_ / "pa.log").string()) +
                        " -L 'module-native-protocol-unix auth-anonymous=1'";
  for (const std::string& module : modules) command += " -L " + quoted(module);
  // With -D the command returns once the daemon has loaded its modules (or failed to).
  if (std::system((command + " 2>/dev/null").c_str()) != 0) {
    // The log is read before returning, because the return destroys server and its destructor
    // deletes the folder.
    std::ifstream log(server.dir_ / "pa.log");
    const std::string lines((std::istreambuf_iterator<char>(log)),
                            std::istreambuf_iterator<char>());
    return std::unexpected("pulseaudio did not start: " + command + "\n" + lines);
  }
  std::ifstream pid_file(server.dir_ / "pulse" / "pid");
  if (!(pid_file >> server.pid_)) return std::unexpected(std::string("no pid file"));
  return server;
}

// Leaves the source with no folder and pid -1, so its destructor neither ends the daemon nor
// deletes the folder.
PrivatePulseServer::PrivatePulseServer(PrivatePulseServer&& other) noexcept
    : dir_(std::exchange(other.dir_, {})), pid_(std::exchange(other.pid_, -1)) {}

PrivatePulseServer::~PrivatePulseServer() { stop(); }

void PrivatePulseServer::stop() {
  if (pid_ > 0) {
    // The daemon is not our child: wait for its end through a pidfd.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    ::kill(pid_, SIGTERM);
    // Opened before the signal, the pidfd still names the daemon if it ends at once. The wait
    // lasts 5 seconds at most.
    if (pidfd >= 0) {
      pollfd fd{pidfd, POLLIN, 0};
      ::poll(&fd, 1, 5000);
      ::close(pidfd);
    }
    pid_ = -1;
  }
  if (!dir_.empty()) {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

std::string PrivatePulseServer::address() const {
  return "unix:" + (dir_ / "pulse" / "native").string();
}

std::string PrivatePulseServer::environment() const {
  return "XDG_RUNTIME_DIR=" + quoted(dir_.string()) + " HOME=" + quoted((dir_ / "home").string()) +
         " PULSE_SERVER=" + quoted(address()) + " ";
}

// The shell sees the arguments unquoted, so the caller quotes what needs it. A failed command
// shows only in its missing output.
std::string PrivatePulseServer::pactl(const std::string& arguments) const {
  std::string out;
  FILE* pipe = ::popen((environment() + "pactl " + arguments + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  ::pclose(pipe);
  return out;
}

// The initializers save the old values before setenv overwrites them. Without a cookie_file,
// PULSE_COOKIE keeps its current value.
ScopedPulseServer::ScopedPulseServer(const std::string& address,
                                     std::optional<std::string> cookie_file)
    : previous_server_(current("PULSE_SERVER")), previous_cookie_(current("PULSE_COOKIE")) {
  ::setenv("PULSE_SERVER", address.c_str(), 1);
  if (cookie_file) ::setenv("PULSE_COOKIE", cookie_file->c_str(), 1);
}

ScopedPulseServer::~ScopedPulseServer() {
  restore("PULSE_SERVER", previous_server_);
  restore("PULSE_COOKIE", previous_cookie_);
}

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // The zeroed address asks for port 0, so the kernel chooses one and getsockname tells which.
  // Closing the socket frees the port for the caller but does not reserve it.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace tavrik::testing
