/*
 * Sets up a complete dictation environment and measures it from outside the application.
 * Desktop::open prepares the folder, emulator, settings and focused entry, then start_app launches
 * the application on that folder with its API address pointing at the emulator. A dictation is two
 * presses of the same hotkey: start_recording watches the log for the first to take effect, and
 * stop_and_wait_for_text watches the entry after the second. These waits go through pump_until,
 * because the entry receives typed text only while the GTK main loop turns. Fallible steps return
 * their error as a string, which a bench can hand to fail.
 */
#include "desktop_bench.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "dictation/text_format.h"
#include "infra/write_atomic.h"
#include "support/speech_fixture.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "base/result.h"

// Passed to posix_spawnp, so spawned programs inherit DISPLAY, PULSE_SERVER and the rest of this
// process's environment.
extern char** environ;

namespace tavrik::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kServiceText = "bonjour ceci est un essai";

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The condition is tested before the deadline, so it is evaluated at least once even with a zero
  // timeout, and a change made by the last iteration still counts.
  while (!done()) {
    if (Clock::now() > deadline) return false;
    // The iteration doesn't block; sleeping only when nothing was dispatched keeps an idle wait
    // from spinning, at the price of noticing a change about 1 ms late.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

// Sorts its own copy, so the caller's order survives. {5, 1, 3} gives 3, {4, 1, 3, 2} gives (2 +
// 3) / 2 = 2.5, and an empty list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::optional<double> process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The command name may hold spaces; the fields after it are counted from its closing bracket.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skipping the bracket and the space after it makes the first field read number 3 of the stat
  // line, hence the loop's start at 3; user and system time are fields 14 and 15.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  // Both are in clock ticks: with 100 ticks a second, 250 + 50 gives 3.0 seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::uint64_t pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    // The colon keeps lines such as "Pss_Anon:" from matching; stoull skips the padding and stops
    // at the unit.
    if (line.starts_with("Pss:")) return std::stoull(line.substr(4));
  }
  return 0;
}

std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> out;
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    const pid_t parent = todo.back();
    todo.pop_back();
    const fs::path tasks = "/proc/" + std::to_string(parent) + "/task";
    std::error_code ec;
    // The kernel lists children under the thread that created them, so every thread's file has to
    // be read. A process that has already gone sets ec and contributes nothing.
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      std::ifstream in(task.path() / "children");
      pid_t child = 0;
      while (in >> child) {
        out.push_back(child);
        todo.push_back(child);
      }
    }
  }
  return out;
}

Background::Background(const std::vector<std::string>& argv, bool quiet) {
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  // These pointers lead into args, which must stay alive and unchanged until the spawn call; argv
  // itself is const and can't supply writable ones.
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is silenced; error messages still reach the bench's own standard error.
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Background::~Background() {
  // A failed spawn or an earlier wait() leaves -1 here, so no signal goes to a process id that may
  // since have been reused.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

int Background::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // A program ended by a signal has no exit status and also gives -1.
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Desktop::Gui {
  Display* keyboard = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* entry = nullptr;

  // Both conditions matter: an entry can hold the focus within its window while another window is
  // the active one.
  bool focused() const {
    return gtk_window_is_active(GTK_WINDOW(window)) && gtk_widget_has_focus(entry);
  }
};

Result<std::unique_ptr<Desktop>, std::string> Desktop::open(
    int& argc, char**& argv, const std::function<void(AppConfig&)>& configure) {
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) {
    return std::unexpected("needs a display and the private audio server (see bench/*.sh)");
  }
  // The session turns WebKit's composited renderer off for the tests; the application runs with
  // the renderer WebKit picks, as shipped.
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  if (!gtk_init_check(&argc, &argv)) return std::unexpected("GTK cannot open the display");
  // From here on an early return destroys a partly built Desktop, so the destructor has to cope
  // with members not yet set.
  std::unique_ptr<Desktop> d(new Desktop());
  d->gui_ = std::make_unique<Gui>();
  d->gui_->keyboard = XOpenDisplay(nullptr);
  if (!d->gui_->keyboard) return std::unexpected("no X display");

  char scratch[] = "/tmp/tavrik-bench-XXXXXX";
  if (!mkdtemp(scratch)) return std::unexpected("no scratch folder");
  d->folder_ = scratch;

  d->emulator_ = std::make_unique<testing::ServiceEmulator>();
  if (!d->emulator_->start()) return std::unexpected("the service emulator did not start");
  d->emulator_->set_default_reply(testing::TranscribeReply::text(kServiceText));
  // The field is compared with this text exactly, so it holds only while the application formats
  // transcripts as a default TranscriptFormat does.
  d->expected_ = clean_transcript(kServiceText, TranscriptFormat{});

  d->base_config_ = configure;
  if (auto written = d->write_config({}); !written) return std::unexpected(written.error());

  Gui& g = *d->gui_;
  g.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g.entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(g.window), g.entry);
  gtk_widget_show_all(g.window);
  gtk_window_present(GTK_WINDOW(g.window));
  if (!pump_until([&] { return g.focused(); }, 5s)) {
    return std::unexpected("the text field never got the focus");
  }
  return d;
}

Desktop::~Desktop() {
  // The application goes first, since it works in the folder and talks to the emulator, both
  // released below.
  app_.reset();
  if (gui_) {
    if (gui_->window) gtk_widget_destroy(gui_->window);
    if (gui_->keyboard) XCloseDisplay(gui_->keyboard);
  }
  emulator_.reset();
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

Result<void, std::string> Desktop::write_config(const std::function<void(AppConfig&)>& configure) {
  AppConfig config;
  config.ui_language = "fr";
  config.notification_sound = "none";
  // Later changes win: the caller's configure can override open()'s, which can override the values
  // above. Each call starts from a new AppConfig, so nothing carries over from a previous write.
  if (base_config_) base_config_(config);
  if (configure) configure(config);
  auto text = serialize_config(config);
  if (!text || !write_atomic(folder_ / "config.json", *text)) {
    return std::unexpected("cannot write config.json");
  }
  return {};
}

Result<void, std::string> Desktop::start_app() {
  app_.reset();
  std::error_code ec;
  fs::remove(folder_ / "run.log", ec);  // a fresh log, so that its lines count this run only
  app_ = std::make_unique<testing::AppProcess>(folder_,
                                               std::vector<std::pair<std::string, std::string>>{
                                                   {"TAVRIK_API_BASE_URL", emulator_->base_url()}});
  if (!app_->started()) return std::unexpected("the application did not start");
  if (!pump_until([&] { return app_->log_count("Registered hotkey: F9") > 0; }, 60s)) {
    return std::unexpected("the application never registered its hotkey");
  }
  // The start-up overlay must leave the focus where it was.
  if (!pump_until([&] { return gui_->focused(); }, 5s)) {
    return std::unexpected("the text field lost the focus");
  }
  return {};
}

void Desktop::stop_app() { app_.reset(); }

void Desktop::press_hotkey(unsigned long keysym) {
  Display* display = gui_->keyboard;
  const KeyCode code = XKeysymToKeycode(display, keysym);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  // XSync waits until the server has handled the press before the release is sent.
  XSync(display, False);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
}

void Desktop::press_dictation_hotkey() { press_hotkey(XK_F9); }

std::string Desktop::field() const { return gtk_entry_get_text(GTK_ENTRY(gui_->entry)); }

void Desktop::clear_field() { gtk_entry_set_text(GTK_ENTRY(gui_->entry), ""); }

Result<void, std::string> Desktop::start_recording() {
  // Earlier recordings left the same line in the log, so the wait is for one more: with two there
  // already, it ends at the third.
  const std::size_t starts = app_->log_count("Cancel hotkey registered");
  press_dictation_hotkey();
  if (!pump_until([&] { return app_->log_count("Cancel hotkey registered") > starts; }, 10s)) {
    return std::unexpected("the recording did not start");
  }
  return {};
}

Result<double, std::string> Desktop::stop_and_wait_for_text() {
  // Every dictation yields the same text, so a leftover from the previous one would end the wait
  // at once.
  clear_field();
  const auto pressed = Clock::now();
  press_dictation_hotkey();
  if (!pump_until([&] { return field() == expected_; }, 20s)) {
    return std::unexpected("the text never arrived (field: '" + field() + "')");
  }
  return ms_between(pressed, Clock::now());
}

Result<fs::path, std::string> Desktop::speech(const std::string& name,
                                              const std::vector<std::string>& text,
                                              double pad_secs) {
  const fs::path wav = folder_ / (name + ".wav");
  // The name alone decides reuse: a second call with the same name but other text or padding gets
  // the first file.
  if (fs::exists(wav)) return wav;
  if (auto made = testing::write_speech_wav(wav, {text, 0.3, pad_secs}, 48000, 2); !made) {
    return std::unexpected("no speech fixture: " + made.error());
  }
  return wav;
}

std::unique_ptr<Background> Desktop::play(const fs::path& wav, bool background) {
  auto player = std::make_unique<Background>(
      std::vector<std::string>{"paplay", "--latency-msec=20", "--device=micsink", wav.string()});
  // The caller must keep the returned object, as destroying it stops the playback.
  if (background) return player;
  // This blocks without running the GTK loop, so the entry handles no events until playback ends.
  player->wait();
  return nullptr;
}

int fail(const std::string& why, Desktop* desktop) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  if (desktop && desktop->folder().empty() == false) {
    // The log has to be read while the Desktop exists, because its destructor deletes the folder.
    std::ifstream log(desktop->folder() / "run.log");
    std::fprintf(stderr, "%s\n", std::string((std::istreambuf_iterator<char>(log)), {}).c_str());
  }
  return 1;
}

}  // namespace tavrik::bench
