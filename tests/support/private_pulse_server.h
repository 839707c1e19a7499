#pragma once
// An audio server of a test's own, beside the session's (tests/support/pulse_env.sh): started with
// the modules the test asks for, in a runtime folder of its own, and stopped when the object goes.
// Clients of this process reach it while a ScopedPulseServer points PULSE_SERVER at it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tavrik::testing {

class PrivatePulseServer {
 public:
  // `modules` are the arguments of pulseaudio's -L, e.g. "module-null-sink sink_name=spk". A unix
  // socket open to every client of this user is always loaded. Returns once the server is ready.
  static Result<PrivatePulseServer, std::string> start(const std::vector<std::string>& modules);

  PrivatePulseServer(PrivatePulseServer&& other) noexcept;
  PrivatePulseServer& operator=(PrivatePulseServer&&) = delete;
  ~PrivatePulseServer();

  // The PULSE_SERVER value of its unix socket.
  std::string address() const;
  const std::filesystem::path& dir() const { return dir_; }
  // Runs a pactl command line (without "pactl") against this server; its standard output.
  std::string pactl(const std::string& arguments) const;

 private:
  PrivatePulseServer() = default;
  std::string environment() const;
  void stop();

  std::filesystem::path dir_;
  int pid_ = -1;
};

// Points this process's audio clients at another server (PULSE_SERVER, and PULSE_COOKIE when
// given) while it lives.
class ScopedPulseServer {
 public:
  explicit ScopedPulseServer(const std::string& address,
                             std::optional<std::string> cookie_file = std::nullopt);
  ~ScopedPulseServer();
  ScopedPulseServer(const ScopedPulseServer&) = delete;
  ScopedPulseServer& operator=(const ScopedPulseServer&) = delete;

 private:
  std::optional<std::string> previous_server_;
  std::optional<std::string> previous_cookie_;
};

// A free TCP port on the loopback address (for a server module that listens on one).
int free_loopback_port();

}  // namespace tavrik::testing
