// Time from the stop hotkey to the dictated text in another application's focused text field,
// with the real binary, the private audio server and a service emulator that answers at once.
// Printed as is, without the waits the pipeline imposes on purpose (the 250 + 50 ms capture tail
// and the 50 ms before the key sequence), and without the minimum time the "sending" state is
// shown as well (a transcription that answers sooner completes 500 ms after its request started),
// which leaves our own overhead. Nothing is asserted. Run it through bench/dictation_latency.sh,
// which provides the desktop session.
// Usage: dictation_latency_bench [runs]
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "core/write_atomic.h"
#include "dictation/text_format.h"
#include "dictation/transcription.h"
#include "support/app_process.h"
#include "support/service_emulator.h"
#include "support/speech_fixture.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kImposedWaitsMs = 250 + 50 + 50;
constexpr double kSendingDisplayMs = tavrik::MIN_SENDING_DISPLAY_MS;
constexpr std::string_view kServiceText = "bonjour ceci est un essai";
// Log lines of one stop, in order, and how the figures call them.
constexpr std::array<std::string_view, 5> kSteps = {
    "Recording complete:", "API response status:", "Transcription result:", "Copied to clipboard:",
    "Key sequence executed:"};
constexpr const char* kStepNames[] = {"finalised", "answered", "cleaned", "on clipboard",
                                      "keys sent"};

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

void key(Display* display, KeySym keysym, bool press) {
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), press ? True : False, CurrentTime);
  XSync(display, False);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int fail(const std::string& why, const tavrik::testing::AppProcess* app = nullptr) {
  std::fprintf(stderr, "dictation_latency: %s\n", why.c_str());
  if (app) std::fprintf(stderr, "%s\n", app->log().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrik;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) {
    return fail("needs a display and the private audio server (use bench/dictation_latency.sh)");
  }
  if (!gtk_init_check(&argc, &argv)) return fail("GTK cannot open the display");
  Display* keyboard = XOpenDisplay(nullptr);
  if (!keyboard) return fail("no X display");

  char scratch[] = "/tmp/tavrik-latency-XXXXXX";
  if (!mkdtemp(scratch)) return fail("no scratch folder");
  const fs::path folder(scratch);
  const fs::path speech = folder / "speech.wav";
  if (auto made = testing::write_speech_wav(speech, {{"Bonjour."}, 0.0, 0.2}, 48000, 2); !made) {
    return fail("no speech fixture: " + made.error());
  }

  testing::ServiceEmulator emulator;
  if (!emulator.start()) return fail("the service emulator did not start");
  emulator.set_default_reply(testing::TranscribeReply::text(kServiceText));
  const std::string expected = clean_transcript(kServiceText, TranscriptFormat{});

  AppConfig config;
  config.ui_language = "fr";
  config.notification_sound = "none";
  if (auto text = serialize_config(config); !text || !write_atomic(folder / "config.json", *text)) {
    return fail("cannot write config.json");
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  auto focused = [&] {
    return gtk_window_is_active(GTK_WINDOW(window)) && gtk_widget_has_focus(entry);
  };
  if (!pump_until(focused, 5s)) {
    return fail("the text field never got the focus");
  }
  auto field = [entry] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))); };

  testing::AppProcess app(folder, {{"TAVRIK_API_BASE_URL", emulator.base_url()}});
  if (!app.started()) return fail("the application did not start");
  if (!pump_until([&] { return app.log_count("Registered hotkey: F9") > 0; }, 60s)) {
    return fail("the application never registered its hotkey", &app);
  }
  // The start-up overlay must leave the focus where it was.
  if (!pump_until(focused, 5s)) return fail("the text field lost the focus", &app);

  std::vector<double> totals;
  for (int run = 1; run <= runs; ++run) {
    gtk_entry_set_text(GTK_ENTRY(entry), "");
    const std::size_t starts = app.log_count("Cancel hotkey registered");
    key(keyboard, XK_F9, true);
    key(keyboard, XK_F9, false);
    if (!pump_until([&] { return app.log_count("Cancel hotkey registered") > starts; }, 10s)) {
      return fail("the recording did not start", &app);
    }
    if (testing::run_tool({"paplay", "--latency-msec=20", "--device=micsink", speech.string()}) !=
        0) {
      return fail("paplay failed");
    }

    // When each step's log line shows up (as seen from here, so a few ms late at most).
    std::vector<std::size_t> counts;
    for (std::string_view step : kSteps) counts.push_back(app.log_count(step));
    std::vector<double> seen(kSteps.size(), -1);
    const auto pressed = Clock::now();
    auto since_press = [&] {
      return std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
    };
    key(keyboard, XK_F9, true);
    key(keyboard, XK_F9, false);
    if (!pump_until(
            [&] {
              for (std::size_t i = 0; i < kSteps.size(); ++i) {
                if (seen[i] < 0 && app.log_count(kSteps[i]) > counts[i]) seen[i] = since_press();
              }
              return field() == expected;
            },
            20s)) {
      return fail("the text never arrived (field: '" + field() + "')", &app);
    }
    const double total = since_press();
    totals.push_back(total);
    std::printf(
        "run %2d: stop hotkey to text %6.1f ms; without the tail and key waits %6.1f ms; "
        "without the sending display too %5.1f ms (",
        run, total, total - kImposedWaitsMs, total - kImposedWaitsMs - kSendingDisplayMs);
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
      std::printf("%s%s %.0f", i ? ", " : "", kStepNames[i], seen[i]);
    }
    std::printf(")\n");
    std::fflush(stdout);
    // Done returns to Idle after 800 ms.
    pump_until([] { return false; }, 1000ms);
  }

  std::vector<double> overheads;
  std::vector<double> own;
  for (double total : totals) {
    overheads.push_back(total - kImposedWaitsMs);
    own.push_back(total - kImposedWaitsMs - kSendingDisplayMs);
  }
  auto summary = [](const char* what, const std::vector<double>& values) {
    std::printf("%s: median %.1f ms, min %.1f ms, max %.1f ms\n", what, median(values),
                *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
  };
  std::printf("dictation latency over %d runs, stop hotkey to text in the field\n", runs);
  summary("  total", totals);
  summary("  without the 250 + 50 ms tail and the 50 ms before the keys", overheads);
  summary("  our own overhead (also without the 500 ms minimum sending display)", own);

  gtk_widget_destroy(window);
  XCloseDisplay(keyboard);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
