// Processor time of the real application while it records speech, against `parec` recording the
// same microphone the same way (float samples at the device's rate and channel count, 10 ms
// fragments), and the idle cost of warm capture (the application idle with it on, against the
// application idle with it off). Figures in percent of one core, each beside its reference and
// the ratio or difference. Nothing is asserted. Run it through bench/recording_cpu.sh, which
// provides the desktop session.
//
// Warm capture is measured on two microphones: the session's virtual one, a null sink's monitor
// that a 20 ms loopback keeps busy, so that it hands every open stream a block every few
// milliseconds whatever the stream asks for; and an idle null source added for the purpose, which
// like a sound card's source keeps to the longest latency its streams allow.
// The recording's floor is what any web-view overlay that redraws at every display frame costs
// while the microphone is read: the bare two-window WebKitGTK program of bench/startup.sh showing
// a canvas of the overlay's waveform size that a requestAnimationFrame loop repaints, with its web
// process, plus parec on the same microphone, all measured over the same window. Each round
// measures the application (with its web processes) and the floor on the same speech, the one
// and then the other in turn; the last line is the ratio of the medians. One more recording, driven
// through WebDriver, counts the levels the application sent against those the overlay applied.
//
// Usage: recording_cpu_bench [seconds per figure, default 10] [idle seconds, default 20]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop_bench.h"
#include "support/desktop/driven_app.h"
#include "support/speech_fixture.h"

namespace {

using namespace tavrik;
using namespace tavrik::bench;
using namespace std::chrono_literals;

struct Usage {
  double process = 0.0;  // percent of a core
  double children = 0.0;
  double main_thread = 0.0;    // the GTK main loop: pages, compositing, events
  double audio_threads = 0.0;  // the audio server's client thread (with the capture callback),
                               // the encoder and the capture thread
  std::vector<std::pair<std::string, double>> by_thread;  // by thread name, largest first
};

// Processor time of one thread of a process, in seconds.
double thread_cpu_seconds(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i == 14 || i == 15) ticks += std::stoull(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Every thread of a process: its name and processor time so far.
std::map<pid_t, std::pair<std::string, double>> threads_of(pid_t pid) {
  std::map<pid_t, std::pair<std::string, double>> threads;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const pid_t tid = std::stoi(task.path().filename());
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (tid == pid) name += " (main loop)";
    threads[tid] = {name, thread_cpu_seconds(pid, tid)};
  }
  return threads;
}

// Processor time of everything `pid` started, in seconds.
double descendants_cpu_seconds(pid_t pid) {
  double total = 0.0;
  for (pid_t child : descendants(pid)) total += process_cpu_seconds(child).value_or(0.0);
  return total;
}

// Processor time of a process (and, apart, of the processes it started) over `seconds` from now.
Usage measure(pid_t pid, double seconds) {
  auto sum_children = [&] { return descendants_cpu_seconds(pid); };
  const double own0 = process_cpu_seconds(pid).value_or(0.0);
  const double children0 = sum_children();
  const auto threads0 = threads_of(pid);
  const auto start = Clock::now();
  pump_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  const double elapsed = ms_between(start, Clock::now()) / 1000.0;
  Usage u;
  u.process = 100.0 * (process_cpu_seconds(pid).value_or(own0) - own0) / elapsed;
  u.children = 100.0 * (sum_children() - children0) / elapsed;
  std::map<std::string, double> names;
  for (const auto& [tid, entry] : threads_of(pid)) {
    const auto was = threads0.find(tid);
    const double used =
        100.0 * (entry.second - (was == threads0.end() ? 0.0 : was->second.second)) / elapsed;
    names[entry.first] += used;
    if (tid == pid) u.main_thread = used;
    if (entry.first == "threaded-ml" || entry.first == "encoder" || entry.first == "capture") {
      u.audio_threads += used;
    }
  }
  u.by_thread.assign(names.begin(), names.end());
  std::sort(u.by_thread.begin(), u.by_thread.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  return u;
}

// The same, in `parts` windows one after the other; the median of each figure.
Usage measure_median(pid_t pid, double seconds, int parts) {
  std::vector<double> process;
  std::vector<double> children;
  std::vector<double> main_thread;
  std::vector<double> audio;
  for (int i = 0; i < parts; ++i) {
    const Usage u = measure(pid, seconds / parts);
    process.push_back(u.process);
    children.push_back(u.children);
    main_thread.push_back(u.main_thread);
    audio.push_back(u.audio_threads);
  }
  return Usage{median(process), median(children), median(main_thread), median(audio), {}};
}

// A page whose canvas, of the size of the overlay's waveform canvas (154 x 52 CSS pixels), is
// repainted with a 41-point line at every display frame.
constexpr char kAnimatedPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#7c3aed">
<canvas id="c" style="width:154px;height:52px"></canvas>
<script>
const canvas = document.getElementById("c"), ctx = canvas.getContext("2d");
const ratio = window.devicePixelRatio || 1;
canvas.width = 154 * ratio;
canvas.height = 52 * ratio;
function frame() {
  requestAnimationFrame(frame);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.setTransform(ratio, 0, 0, ratio, 12 * ratio, 12 * ratio);
  ctx.strokeStyle = "#67e8f9";
  ctx.lineWidth = 2.5;
  ctx.beginPath();
  const t = Date.now();
  for (let i = 0; i <= 40; i++) ctx.lineTo(3.25 * i, 14 + 10 * Math.sin(i / 3 + t / 45));
  ctx.stroke();
}
requestAnimationFrame(frame);
</script></body></html>
)";

struct Floor {
  double total = 0.0;  // percent of a core: all three
  double bare = 0.0;   // the bare program with its web process
  double parec = 0.0;
};

// The floor while `speech` plays into the microphone: the bare program showing the animated page
// from `page_folder`, and parec recording as the application does.
Result<Floor, std::string> measure_floor(Desktop& d, const std::filesystem::path& speech,
                                         const std::filesystem::path& page_folder, double seconds) {
  // The overlay's window is transparent: so is the bare one.
  Background bare({BARE_WEBVIEWS_PATH, "--transparent", page_folder.string()});
  if (bare.pid() <= 0) return std::unexpected("the bare program did not start");
  pump_for(3000ms);  // past its start-up
  auto player = d.play(speech, true);
  Background parec({"parec", "--raw", "--device=vmic", "--format=float32le", "--rate=48000",
                    "--channels=2", "--latency-msec=10"});
  pump_for(500ms);
  // Three figures over one window: each process's own share, then the sum.
  const double bare0 = process_cpu_seconds(bare.pid()).value_or(0.0);
  const double web0 = descendants_cpu_seconds(bare.pid());
  const double parec0 = process_cpu_seconds(parec.pid()).value_or(0.0);
  const auto start = Clock::now();
  pump_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  const double elapsed = ms_between(start, Clock::now()) / 1000.0;
  const double web1 = descendants_cpu_seconds(bare.pid());
  Floor f;
  f.bare =
      100.0 * (process_cpu_seconds(bare.pid()).value_or(bare0) - bare0 + web1 - web0) / elapsed;
  f.parec = 100.0 * (process_cpu_seconds(parec.pid()).value_or(parec0) - parec0) / elapsed;
  f.total = f.bare + f.parec;
  return f;
}

struct LevelCount {
  long sent = 0;
  long applied = 0;
};

// One recording of the application driven through WebDriver: what it sent of the level, counted
// by a listener in the overlay's page (a page that listens gets every value as an event), against
// what the overlay applied (it reads the levels from its web process at each frame; its waveform
// canvas carries the count), once the dictation is done.
Result<LevelCount, std::string> count_levels(Desktop& d, const std::filesystem::path& speech,
                                             double seconds) {
  d.stop_app();
  testing::DrivenApp app(d.folder(), {{"TAVRIK_API_BASE_URL", d.emulator().base_url()}});
  if (!app.error().empty()) return std::unexpected(app.error());
  app.wait_for_log("Registered hotkey: F9");
  app.in_window("overlay");
  app.execute(R"JS(
    window.sent = 0;
    const handler = window.__TAVRIK__.transformCallback(() => window.sent++);
    await window.__TAVRIK__.invoke("plugin:event|listen",
                                   {event: "audio-level", target: {kind: "Any"}, handler});
    return null;)JS");
  d.press_dictation_hotkey();
  app.execute(R"JS(
    await until(() => document.querySelector(".overlay-view")?.dataset.phase === "recording");
    return null;)JS");
  auto player = d.play(speech, true);
  pump_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  d.press_dictation_hotkey();
  const Json counts = app.execute(R"JS(
    await until(() => document.querySelector(".overlay-view")?.dataset.phase === "done");
    return [window.sent, Number(document.querySelector("canvas.waveform").dataset.levels)];)JS");
  if (!counts.is_array() || counts.size() != 2) {
    return std::unexpected("the overlay's counts could not be read: " + counts.dump());
  }
  return LevelCount{counts[0].get<long>(), counts[1].get<long>()};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(2.0, std::atof(argv[1])) : 10.0;
  const double idle_seconds = argc > 2 ? std::max(2.0, std::atof(argv[2])) : 20.0;
  auto desktop = Desktop::open(argc, argv);
  if (!desktop) return fail(desktop.error());
  Desktop& d = **desktop;
  // Speech for longer than one figure lasts: the same sentences, over and over.
  std::vector<std::string> text;
  for (int i = 0; i < 4; ++i) {
    text.push_back("Bonjour, ceci est un essai de dictée, nous parlons sans arrêt.");
    text.push_back("La voix continue pendant que le microphone enregistre tout.");
  }
  auto speech = d.speech("long", text, 0.0);
  if (!speech) return fail(speech.error());

  if (auto started = d.start_app(); !started) return fail(started.error(), &d);
  pump_for(3000ms);  // past the start-up overlay
  const Usage idle_off = measure_median(d.app().pid(), idle_seconds, 3);

  // Three rounds, the application and then parec, each on the same speech; medians.
  std::vector<double> app_runs;
  std::vector<double> web_runs;
  std::vector<double> main_runs;
  std::vector<double> audio_runs;
  std::vector<std::pair<std::string, double>> threads;  // of the last round
  std::vector<double> parec_runs;
  std::vector<double> total_runs;
  std::vector<double> floor_runs;
  std::vector<double> bare_runs;
  const auto page = d.folder() / "animated-page";
  std::filesystem::create_directories(page);
  std::ofstream(page / "index.html") << kAnimatedPage;
  auto measure_app = [&]() -> Result<void, std::string> {
    TRY(d.start_recording());
    auto player = d.play(*speech, true);
    pump_for(500ms);
    const Usage recording = measure(d.app().pid(), seconds);
    app_runs.push_back(recording.process);
    web_runs.push_back(recording.children);
    main_runs.push_back(recording.main_thread);
    audio_runs.push_back(recording.audio_threads);
    total_runs.push_back(recording.process + recording.children);
    threads = recording.by_thread;
    TRY(d.stop_and_wait_for_text());
    player.reset();
    pump_for(1500ms);
    return {};
  };
  auto measure_floor_round = [&]() -> Result<void, std::string> {
    const auto floor = TRY(measure_floor(d, *speech, page, seconds));
    floor_runs.push_back(floor.total);
    bare_runs.push_back(floor.bare);
    parec_runs.push_back(floor.parec);
    pump_for(500ms);
    return {};
  };
  for (int round = 0; round < 3; ++round) {
    // Which side goes first alternates, so that neither always meets a warmer or a busier machine.
    auto first = round % 2 == 0 ? measure_app() : measure_floor_round();
    if (!first) return fail(first.error(), &d);
    auto second = round % 2 == 0 ? measure_floor_round() : measure_app();
    if (!second) return fail(second.error(), &d);
  }
  const Usage recording{
      median(app_runs), median(web_runs), median(main_runs), median(audio_runs), {}};
  const double reference = median(parec_runs);
  const double bare = median(bare_runs);
  const double app_total = median(total_runs);
  const double floor_total = median(floor_runs);

  const auto levels = count_levels(d, *speech, seconds);
  if (!levels) return fail(levels.error(), &d);

  // Idle with warm capture on, on each microphone.
  if (testing::run_tool({"pactl", "load-module", "module-null-source", "source_name=idle_source",
                         "rate=48000"}) != 0) {
    return fail("cannot add the idle source");
  }
  auto idle_with_warm_capture = [&](const std::string& microphone) -> Result<Usage, int> {
    d.stop_app();
    if (auto written = d.write_config([&](AppConfig& c) {
          c.warm_capture_enabled = true;
          c.microphone_id = microphone;
        });
        !written) {
      return std::unexpected(fail(written.error()));
    }
    if (auto started = d.start_app(); !started) return std::unexpected(fail(started.error(), &d));
    if (!pump_until([&] { return d.app().log_count("Warm capture active!") > 0; }, 10s)) {
      return std::unexpected(fail("warm capture never became active", &d));
    }
    pump_for(3000ms);
    return measure_median(d.app().pid(), idle_seconds, 3);
  };
  const auto idle_on = idle_with_warm_capture("");
  if (!idle_on) return idle_on.error();
  const auto idle_on_quiet = idle_with_warm_capture("idle_source");
  if (!idle_on_quiet) return idle_on_quiet.error();

  std::printf(
      "recording cpu: speech into the private server's microphone (48 kHz stereo), medians of 3 "
      "recordings of %.0f s and of 3 idle windows of %.0f s, in percent of one core\n",
      seconds, idle_seconds / 3);
  std::printf("  %-44s %6.2f %%   %-28s %6.2f %%   %5.2fx (target <= 1.25x: %s)\n",
              "application + web processes, recording", app_total, "floor: bare canvas + parec",
              floor_total, app_total / floor_total,
              app_total <= 1.25 * floor_total ? "met" : "NOT met");
  std::printf("  %-44s %6.2f %%   %-28s %6.2f %%   %5.2fx\n", "  application process",
              recording.process, "parec on the same source", reference,
              recording.process / reference);
  std::printf("  %-44s %6.2f %%   %-28s %6.2f %%   %5.2fx\n", "  of which its audio threads",
              recording.audio_threads, "parec on the same source", reference,
              recording.audio_threads / reference);
  std::printf("  %-44s %6.2f %%\n", "  of which the main loop (overlay shown)",
              recording.main_thread);
  std::printf("  %-44s %6.2f %%\n", "  its web processes meanwhile", recording.children);
  std::printf("  %-44s %6.2f %%   %-28s %6.2f %%   %5.2fx\n",
              "  application less its audio threads + web", app_total - recording.audio_threads,
              "bare canvas + its web process", bare, (app_total - recording.audio_threads) / bare);
  std::printf("  by thread, last recording:");
  for (std::size_t i = 0; i < threads.size() && i < 8; ++i) {
    std::printf("%s %s %.2f %%", i ? "," : "", threads[i].first.c_str(), threads[i].second);
  }
  std::printf("\n");
  std::printf("  %-44s %6ld       %-28s %6ld       (target sent = applied: %s)\n",
              "levels the overlay applied, one recording", levels->applied,
              "levels the application sent", levels->sent,
              levels->applied == levels->sent ? "met" : "NOT met");
  auto warm_row = [&](const char* what, const Usage& on) {
    std::printf("  %-44s %6.2f %%   %-28s %6.2f %%   %+5.2f points (target <= +0.5: %s)\n", what,
                on.process, "idle, warm capture off", idle_off.process,
                on.process - idle_off.process,
                on.process - idle_off.process <= 0.5 ? "met" : "NOT met");
  };
  warm_row("idle, warm capture on the virtual microphone", *idle_on);
  warm_row("idle, warm capture on an idle null source", *idle_on_quiet);
  std::printf("  %-44s %6.2f %%   %-28s %6.2f %%\n", "  web processes, warm capture on (virtual)",
              idle_on->children, "warm capture off", idle_off.children);
  std::printf(
      "RATIO recording_cpu %.2f (application + its web processes while recording, against a bare "
      "WebKitGTK window redrawing a canvas of the overlay's size every frame + its web process + "
      "parec on the same microphone; medians of 3 interleaved rounds of %.0f s)\n",
      app_total / floor_total, seconds);
  return 0;
}
