// Time from the stop hotkey to the dictated text in another application's focused text field,
// with the real binary, the private audio server and a service emulator that answers at once, in
// two cases: the recording ends in silence, and it is stopped in the middle of speech.
//
// Own time = stop hotkey to text in the field, less the waits the Parts impose on purpose (the
// 250 + 50 ms capture tail, the 50 ms before the key sequence, and the 500 ms minimum time the
// "sending" state is shown, which starts with the upload), plus the upload's own time as the
// application logs it ("API request: N ms"): the upload runs inside those 500 ms, so without adding
// it back it would not count at all. Nothing is asserted. Run it through
// bench/dictation_latency.sh, which provides the desktop session. Usage: dictation_latency_bench
// [runs per case, default 10]
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop_bench.h"
#include "dictation/transcription.h"

namespace {

using namespace tavrik;
using namespace tavrik::bench;
using namespace std::chrono_literals;

constexpr double kImposedWaitsMs = 250 + 50 + 50 + kMinSendingDisplayMs;
constexpr double kTargetMs = 30.0;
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
  bool mid_speech;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  auto desktop = Desktop::open(argc, argv);
  if (!desktop) return fail(desktop.error());
  Desktop& d = **desktop;
  auto short_speech = d.speech("short", {"Bonjour."}, 0.2);
  auto long_speech = d.speech("long",
                              {"Bonjour, ceci est un long essai de dictée.",
                               "Nous parlons sans nous arrêter pendant plusieurs secondes."},
                              0.0);
  if (!short_speech) return fail(short_speech.error());
  if (!long_speech) return fail(long_speech.error());
  if (auto started = d.start_app(); !started) return fail(started.error(), &d);

  const Case cases[] = {{"ends in silence", false}, {"stopped mid-speech", true}};
  std::vector<double> own_medians;
  for (const Case& c : cases) {
    std::printf("case: %s\n", c.name);
    std::vector<double> own;
    for (int run = 1; run <= runs; ++run) {
      if (auto started = d.start_recording(); !started) return fail(started.error(), &d);
      std::unique_ptr<Background> player;
      if (c.mid_speech) {
        // Stopped 1.5 s into speech that goes on for several seconds more.
        player = d.play(*long_speech, true);
        pump_for(1500ms);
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
      own.push_back(total - kImposedWaitsMs + upload);
      std::printf("  run %2d: stop to text %6.1f ms, upload %4.1f ms, own %5.1f ms (", run, total,
                  upload, own.back());
      for (std::size_t i = 0; i < kSteps.size(); ++i) {
        std::printf("%s%s %.0f", i ? ", " : "", kStepNames[i], seen[i]);
      }
      std::printf(")\n");
      std::fflush(stdout);
      pump_for(1000ms);  // Done returns to Idle after 800 ms
    }
    own_medians.push_back(median(own));
    std::printf(
        "  %s: own time median %.1f ms (min %.1f, max %.1f) against the target %.0f ms: "
        "%.2fx\n",
        c.name, own_medians.back(), *std::min_element(own.begin(), own.end()),
        *std::max_element(own.begin(), own.end()), kTargetMs, own_medians.back() / kTargetMs);
  }
  std::printf(
      "dictation latency, %d runs per case; own time = stop to text - %.0f ms of fixed "
      "waits + the logged upload time\n",
      runs, kImposedWaitsMs);
  for (std::size_t i = 0; i < own_medians.size(); ++i) {
    std::printf("  %-20s own time median %6.1f ms   target %4.0f ms   %5.2fx (%s)\n", cases[i].name,
                own_medians[i], kTargetMs, own_medians[i] / kTargetMs,
                own_medians[i] <= kTargetMs ? "met" : "NOT met");
  }
  return 0;
}
