// Time from the stop hotkey to the dictated text in another application's focused text field,
// with the real binary, the private audio server and a service emulator that answers at once, in
// three cases: the recording ends in silence, and it is stopped 1.5 s and 20 s into speech.
//
// Own time = stop hotkey to text in the field, less the waits the application imposes on purpose
// (the 250 + 50 ms capture tail, the 50 ms before the key sequence, and the 500 ms minimum time
// the "sending" state is shown, which starts with the upload), plus the upload's own time as the
// application logs it ("API request: N ms"), less the emulator's own work on the upload (it reads
// and decodes the whole recording before it answers, which a real service does elsewhere): the
// upload runs inside those 500 ms, so without adding it back it would not count at all. Nothing
// is asserted; the last line compares the slowest case's median with the target. The cases are
// interleaved, round after round. Run it through
// bench/dictation_latency.sh, which provides the desktop session.
// Usage: dictation_latency_bench [runs per case, default 10]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "desktop_bench.h"
#include "dictation/transcription.h"

namespace {

using namespace tavrik;
using namespace tavrik::bench;
using namespace std::chrono_literals;

constexpr double kImposedWaitsMs = 250 + 50 + 50 + kMinSendingDisplayMs;
constexpr double kTargetMs = 20.0;
// Log lines of one stop, in order, and how the figures call them.
constexpr std::array<std::string_view, 5> kSteps = {
    "Recording complete:", "API response status:", "Transcription result:", "Copied to clipboard:",
    "Key sequence executed:"};
constexpr const char* kStepNames[] = {"finalised", "answered", "cleaned", "on clipboard",
                                      "keys sent"};

std::size_t count_of(const std::string& text, std::string_view line) {
  std::size_t count = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

// The upload time the application logged for its latest upload.
double last_upload_ms(const std::string& log) {
  const auto at = log.rfind("API request: ");
  return at == std::string::npos ? 0.0 : std::atof(log.c_str() + at + 13);
}

struct Case {
  const char* name;
  // How long the recording runs into speech before the stop; none: short speech, then silence.
  std::optional<std::chrono::milliseconds> into_speech;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  auto desktop = Desktop::open(argc, argv);
  if (!desktop) return fail(desktop.error());
  Desktop& d = **desktop;
  auto short_speech = d.speech("short", {"Bonjour."}, 0.2);
  // Speech that goes on well past the latest stop.
  std::vector<std::string> long_text;
  for (int i = 0; i < 8; ++i) {
    long_text.push_back("Bonjour, ceci est un long essai de dictée.");
    long_text.push_back("Nous parlons sans nous arrêter pendant plusieurs secondes.");
  }
  auto long_speech = d.speech("long", long_text, 0.0);
  if (!short_speech) return fail(short_speech.error());
  if (!long_speech) return fail(long_speech.error());
  if (auto started = d.start_app(); !started) return fail(started.error(), &d);

  const Case cases[] = {{"ends in silence", std::nullopt},
                        {"stopped 1.5 s into speech", 1500ms},
                        {"stopped 20 s into speech", 20000ms}};
  // The cases take turns, each round starting with the next one, so that a burst of load on the
  // machine spreads over all of them rather than setting one case's figure.
  constexpr std::size_t kCases = std::size(cases);
  std::array<std::vector<double>, kCases> own;
  for (int run = 1; run <= runs; ++run) {
    for (std::size_t turn = 0; turn < kCases; ++turn) {
      const std::size_t index = (static_cast<std::size_t>(run - 1) + turn) % kCases;
      const Case& c = cases[index];
      if (auto started = d.start_recording(); !started) return fail(started.error(), &d);
      std::unique_ptr<Background> player;
      if (c.into_speech) {
        player = d.play(*long_speech, true);
        pump_for(*c.into_speech);
      } else {
        d.play(*short_speech, false);
      }
      std::vector<std::size_t> counts;
      for (std::string_view step : kSteps) counts.push_back(d.app().log_count(step));
      std::vector<double> seen(kSteps.size(), -1);
      const auto pressed = Clock::now();
      d.clear_field();
      d.press_dictation_hotkey();
      // The log is read once per turn of the loop: reading costs time this side too.
      const bool arrived = pump_until(
          [&] {
            const std::string log = d.app().log();
            for (std::size_t i = 0; i < kSteps.size(); ++i) {
              if (seen[i] < 0 && count_of(log, kSteps[i]) > counts[i]) {
                seen[i] = ms_between(pressed, Clock::now());
              }
            }
            return d.field() == d.expected_text();
          },
          20s);
      if (!arrived) return fail("the text never arrived (field: '" + d.field() + "')", &d);
      const double total = ms_between(pressed, Clock::now());
      player.reset();
      const double upload = last_upload_ms(d.app().log());
      const auto uploads = d.emulator().uploads();
      const double emulator = uploads.empty() ? 0.0 : uploads.back().handling.count() / 1000.0;
      own[index].push_back(total - kImposedWaitsMs + upload - emulator);
      std::printf(
          "  run %2d, %-26s stop to text %6.1f ms, upload %4.1f ms of which the emulator's work "
          "%4.1f ms, own %5.1f ms (",
          run, c.name, total, upload, emulator, own[index].back());
      for (std::size_t i = 0; i < kSteps.size(); ++i) {
        std::printf("%s%s %.0f", i ? ", " : "", kStepNames[i], seen[i]);
      }
      std::printf(")\n");
      std::fflush(stdout);
      pump_for(1000ms);  // Done returns to Idle after 800 ms
    }
  }
  std::vector<double> own_medians;
  for (std::size_t i = 0; i < kCases; ++i) {
    own_medians.push_back(median(own[i]));
    std::printf(
        "  %s: own time median %.1f ms (min %.1f, max %.1f) against the target %.0f ms: "
        "%.2fx\n",
        cases[i].name, own_medians.back(), *std::min_element(own[i].begin(), own[i].end()),
        *std::max_element(own[i].begin(), own[i].end()), kTargetMs, own_medians.back() / kTargetMs);
  }
  std::printf(
      "dictation latency, %d runs per case; own time = stop to text - %.0f ms of fixed "
      "waits + the logged upload time - the emulator's work on the upload\n",
      runs, kImposedWaitsMs);
  for (std::size_t i = 0; i < own_medians.size(); ++i) {
    std::printf("  %-28s own time median %6.1f ms   target %4.0f ms   %5.2fx (%s)\n", cases[i].name,
                own_medians[i], kTargetMs, own_medians[i] / kTargetMs,
                own_medians[i] <= kTargetMs ? "met" : "NOT met");
  }
  const double slowest = *std::max_element(own_medians.begin(), own_medians.end());
  std::printf(
      "RATIO dictation_latency %.2f (own stop-to-text time, slowest case's median of %d runs, "
      "against the %.0f ms target)\n",
      slowest / kTargetMs, runs, kTargetMs);
  return 0;
}
