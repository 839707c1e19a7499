/*
 * Gives each test a fresh view of one emulator that the whole process shares. The first
 * AccountEmulator builds and starts it; each one made, the first included, binds references to the
 * same state and resets it. Two alive at once would therefore wipe each other's replies and
 * records.
 */
#include "support/account_emulator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/eventually.h"

namespace tavrik::testing {

namespace {

struct Shared {
  Shared() {
    mount_auth_endpoints(emulator.server(), auth);
    mount_cloud_endpoints(emulator.server(), cloud);
    // Started only once both sets of endpoints are mounted. A failure is reported in the test that
    // came first and is not retried, as the instance is built once.
    auto started = emulator.start();
    if (!started) ADD_FAILURE() << started.error();
  }
  AuthEmulatorState auth;
  CloudEmulatorState cloud;
  ServiceEmulator emulator;
};

Shared& shared() {
  static Shared* instance = new Shared();  // outlives every test; never joined at exit
  return *instance;
}

}  // namespace

AccountEmulator::AccountEmulator()
    : auth(shared().auth), cloud(shared().cloud), emulator(shared().emulator) {
  auth.reset();
  cloud.set_config_reply({});
  cloud.set_release(std::nullopt);
  cloud.set_update_status(std::nullopt);
  emulator.clear_records();
}

std::string AccountEmulator::base_url() const { return emulator.base_url(); }

std::size_t AccountEmulator::count(std::string_view path) const {
  std::size_t n = 0;
  // Adds 1 for an exact match, otherwise 0.
  for (const RecordedRequest& request : emulator.requests()) n += request.path == path;
  return n;
}

// At least `n`, so further requests do no harm, counted since the last reset.
bool AccountEmulator::wait_for(std::string_view path, std::size_t n) const {
  return eventually([&] { return count(path) >= n; }, std::chrono::seconds(5),
                    std::chrono::milliseconds(10));
}

// Binding to port 0 lets the kernel choose a free port, which getsockname() reads back; listen()
// is never called. Answers 0 when either step fails.
int closed_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace tavrik::testing
