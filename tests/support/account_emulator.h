#pragma once
// One service emulator for the whole test run with the authentication, remote-configuration and
// update endpoints mounted; each test resets its state. Never stopped: starting and stopping
// emulators over and over now and then leaves an accept loop waiting for ever.
#include <string>
#include <string_view>

#include "support/emulator_auth.h"
#include "support/emulator_cloud.h"
#include "support/service_emulator.h"

namespace tavrik::testing {

class AccountEmulator {
 public:
  AccountEmulator();  // resets the shared state
  std::string base_url() const;
  // How many requests of `path` were recorded (a request is recorded once it was answered).
  std::size_t count(std::string_view path) const;
  // Waits (real time, five seconds stretched by the run's patience at most) until `n` requests of
  // `path` were recorded: a test whose client gave up on a slow answer waits for it, so it is not
  // recorded in the next.
  bool wait_for(std::string_view path, std::size_t n) const;

  AuthEmulatorState& auth;
  CloudEmulatorState& cloud;
  ServiceEmulator& emulator;
};

// A loopback port on which nothing listens.
int closed_loopback_port();

}  // namespace tavrik::testing
