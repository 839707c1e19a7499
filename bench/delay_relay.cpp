// A network link with a fixed delay between two network namespaces, for benches on a kernel
// without netem: a TUN device in each namespace, and every IP packet read from one written to the
// other after the one-way delay. The kernel computes checksums and splits segments before a
// packet reaches a TUN device, so what comes out is ready to go back in. Runs as root.
//
// Usage: delay_relay <namespace A> <namespace B> <one-way delay in ms>
// Creates the device "tvk0" in both namespaces, prints "ready" once they exist, and relays until
// its standard input closes or it is ended. Addresses and routes are the caller's to set.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int open_tun_in(const std::string& netns, int home) {
  const int ns = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
    std::perror(("netns " + netns).c_str());
    return -1;
  }
  close(ns);
  const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, "tvk0", IFNAMSIZ - 1);
  if (tun < 0 || ioctl(tun, TUNSETIFF, &request) != 0) {
    std::perror("tun");
    return -1;
  }
  if (setns(home, CLONE_NEWNET) != 0) return -1;
  return tun;
}

struct Packet {
  Clock::time_point due;
  int to;
  std::vector<char> bytes;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <namespace A> <namespace B> <one-way delay ms>\n", argv[0]);
    return 2;
  }
  const auto delay = std::chrono::milliseconds(std::atoi(argv[3]));
  const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  const int a = open_tun_in(argv[1], home);
  const int b = open_tun_in(argv[2], home);
  if (home < 0 || a < 0 || b < 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  // Each direction keeps its order: a packet is due no sooner than the one read before it.
  std::deque<Packet> queue;
  std::vector<char> buffer(65536);
  for (;;) {
    int timeout = -1;
    if (!queue.empty()) {
      const auto wait =
          std::chrono::ceil<std::chrono::milliseconds>(queue.front().due - Clock::now());
      timeout = static_cast<int>(std::max<long>(0, wait.count()));
    }
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 3, timeout) < 0) continue;
    if (fds[2].revents != 0) {
      char ignored[64];
      if (read(STDIN_FILENO, ignored, sizeof ignored) <= 0) return 0;
    }
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      for (;;) {
        const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        queue.push_back({Clock::now() + delay, i == 0 ? b : a,
                         std::vector<char>(buffer.data(), buffer.data() + n)});
      }
    }
    const auto now = Clock::now();
    while (!queue.empty() && queue.front().due <= now) {
      const Packet& p = queue.front();
      if (write(p.to, p.bytes.data(), p.bytes.size()) < 0) {
        // A full device queue drops the packet, as a congested link would.
      }
      queue.pop_front();
    }
  }
}
