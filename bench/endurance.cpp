// Memory over many dictations in a row: the real binary records speech from the private server's
// virtual microphone, uploads it to the service emulator and types the text into a field of our
// own, N times. After the first, the tenth and every fiftieth dictation it prints the proportional
// set size (PSS: shared pages divided among the processes using them) of the application and,
// summed, of the web processes it started, with the anonymous part apart, and the growth against
// the figure after the tenth, once the caches of a first use are filled. Nothing is asserted; the
// last line gives the larger growth of the anonymous part of the two. Run it through
// bench/endurance.sh, which provides the session (500 dictations take about half an hour).
// Usage: endurance_bench [dictations, default 500]
#include <algorithm>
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
  const int dictations = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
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
              "total", "against the tenth");
  Memory tenth;
  Memory last;
  for (int n = 1; n <= dictations; ++n) {
    if (auto started = d.start_recording(); !started) return fail(started.error(), &d);
    d.play(*speech, false);
    if (auto stopped = d.stop_and_wait_for_text(); !stopped) return fail(stopped.error(), &d);
    pump_for(1200ms);  // Done returns to Idle after 800 ms
    if (n != 1 && n != 10 && n % 50 != 0 && n != dictations) continue;
    last = memory_of(d.app().pid());
    if (n == 10) tenth = last;
    std::printf("  %10d  %8.1f (%6.1f)  %8.1f (%6.1f)  %10.1f", n, last.app / 1024.0,
                last.app_anon / 1024.0, last.web / 1024.0, last.web_anon / 1024.0,
                last.total() / 1024.0);
    if (n >= 10) {
      std::printf("  %5.3fx",
                  static_cast<double>(last.total()) / static_cast<double>(tenth.total()));
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  auto ratio = [](std::uint64_t now, std::uint64_t then) {
    return static_cast<double>(now) / static_cast<double>(then);
  };
  const double app = ratio(last.app_anon, tenth.app_anon);
  const double web = ratio(last.web_anon, tenth.web_anon);
  std::printf(
      "  after %d dictations against after 10: anonymous memory of the application %.3fx, of "
      "its web processes %.3fx (target <= 1.1x each: %s); whole PSS %.3fx and %.3fx\n",
      dictations, app, web, std::max(app, web) <= 1.1 ? "met" : "NOT met",
      ratio(last.app, tenth.app), ratio(last.web, tenth.web));
  // The file-backed part of a PSS is shared with every other program mapping the same libraries,
  // so it moves with whatever else runs on the machine; what a leak grows is the anonymous part.
  std::printf(
      "RATIO endurance %.3f (anonymous PSS after %d dictations against after 10, the larger of "
      "the application's %.3f and its web processes' %.3f)\n",
      std::max(app, web), dictations, app, web);
  return 0;
}
