// Memory over many dictations in a row: the real binary records speech from the private server's
// virtual microphone, uploads it to the service emulator and types the text into a field of our
// own, N times. After the first dictation and after every tenth it prints the proportional set size
// (PSS: shared pages divided among the processes using them) of the application and, summed, of the
// web processes it started, with the anonymous part apart, and the growth against the figure after
// the first. Nothing is asserted. Run it through bench/endurance.sh, which provides the session.
// Usage: endurance_bench [dictations, default 100]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "desktop_bench.h"

namespace {

using namespace tavrik;
using namespace tavrik::bench;
using namespace std::chrono_literals;

struct Memory {
  std::uint64_t app = 0;       // KiB
  std::uint64_t app_anon = 0;  // KiB
  std::uint64_t web = 0;       // KiB, every process the application started
  std::uint64_t web_anon = 0;  // KiB
  std::uint64_t total() const { return app + web; }
};

std::uint64_t rollup_field(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

Memory memory_of(pid_t app) {
  Memory m;
  m.app = pss_kib(app);
  m.app_anon = rollup_field(app, "Pss_Anon");
  for (pid_t child : descendants(app)) {
    m.web += pss_kib(child);
    m.web_anon += rollup_field(child, "Pss_Anon");
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const int dictations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  auto desktop = Desktop::open(argc, argv);
  if (!desktop) return fail(desktop.error());
  Desktop& d = **desktop;
  auto speech = d.speech("short", {"Bonjour, ceci est un essai."}, 0.2);
  if (!speech) return fail(speech.error());
  if (auto started = d.start_app(); !started) return fail(started.error(), &d);
  pump_for(3000ms);  // past the start-up overlay

  std::printf("endurance: %d dictations in a row; PSS in MiB (anonymous part in brackets)\n",
              dictations);
  std::printf("  %10s  %18s  %18s  %10s  %s\n", "dictations", "application", "web processes",
              "total", "against the first");
  Memory first;
  Memory last;
  for (int n = 1; n <= dictations; ++n) {
    if (auto started = d.start_recording(); !started) return fail(started.error(), &d);
    d.play(*speech, false);
    if (auto stopped = d.stop_and_wait_for_text(); !stopped) return fail(stopped.error(), &d);
    pump_for(1200ms);  // Done returns to Idle after 800 ms
    if (n != 1 && n % 10 != 0) continue;
    last = memory_of(d.app().pid());
    if (n == 1) first = last;
    std::printf("  %10d  %8.1f (%6.1f)  %8.1f (%6.1f)  %10.1f  %5.3fx\n", n, last.app / 1024.0,
                last.app_anon / 1024.0, last.web / 1024.0, last.web_anon / 1024.0,
                last.total() / 1024.0,
                static_cast<double>(last.total()) / static_cast<double>(first.total()));
    std::fflush(stdout);
  }
  const double ratio = static_cast<double>(last.total()) / static_cast<double>(first.total());
  std::printf(
      "  after %d dictations: %.3fx the figure after the first (target <= 1.1x: %s); "
      "application alone %.3fx, web processes %.3fx\n",
      dictations, ratio, ratio <= 1.1 ? "met" : "NOT met",
      static_cast<double>(last.app) / static_cast<double>(first.app),
      static_cast<double>(last.web) / static_cast<double>(first.web));
  return 0;
}
