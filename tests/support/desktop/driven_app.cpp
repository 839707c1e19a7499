/*
 * Runs a copy of the application under WebKitWebDriver and works its pages through WebDriver
 * calls. The constructor sets the environment before it starts the driver, opens a session that
 * launches the binary, and maps window labels to handles; a step that fails leaves its text in
 * error_ and ends the set-up. Scripts, clicks and screenshots act on the window switched to last.
 * Teardown closes the session, ends the application and then drops the driver. A separate check
 * judges a saved picture by its size and number of colours.
 */
#include "support/desktop/driven_app.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <set>

#include "base/result.h"
#include "support/app_process.h"
#include "support/file_watch.h"
#include "support/web_driver.h"

namespace tavrik::testing {

namespace fs = std::filesystem;

namespace {

// WebDriver answers a found element as an object with its id under this key.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Shared by every script: waits on the page's own events, never on a timer.
constexpr const char* kPrelude = R"JS(
const until = (check) => new Promise((resolve) => {
  const events = ["visibilitychange", "focus", "blur"];
  let observer = null;
  const attempt = () => {
    const value = check();
    if (!value) return;
    observer?.disconnect();
    for (const name of events) window.removeEventListener(name, attempt, true);
    resolve(value);
  };
  observer = new MutationObserver(attempt);
  observer.observe(document, {subtree: true, childList: true, attributes: true,
                              characterData: true});
  for (const name of events) window.addEventListener(name, attempt, true);
  attempt();
});
const frames_until = (check) => new Promise((resolve) => {
  const step = () => {
    const value = check();
    if (value) resolve(value); else requestAnimationFrame(step);
  };
  step();
});
)JS";

// The process id keeps test processes running side by side apart, the counter keeps objects within
// one process apart.
fs::path unique_log_path() {
  static std::atomic<int> counter{0};
  return fs::temp_directory_path() /
         ("tavrik-driven-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".log");
}

// An empty text means success. An answer with error "no such element" and message "gone" becomes
// "no such element: gone".
std::string error_text(const Json& answer) {
  if (answer.is_object() && answer.contains("error")) {
    return answer.value("error", std::string()) + ": " + answer.value("message", std::string());
  }
  return {};
}

}  // namespace

DrivenApp::DrivenApp(const fs::path& folder, const Env& env)
    : binary_(folder / "tavrik"), log_(unique_log_path()) {
  // Screenshots wait for the view to present a frame, which the shared-memory renderer used
  // without DMA-BUF never reports under Xvfb: this view renders through DMA-BUF (software GL).
  Env variables = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}};
  // The caller's entries follow the default, and the loop below overwrites, so a caller can
  // replace the renderer setting.
  variables.insert(variables.end(), env.begin(), env.end());
  for (const auto& [name, value] : variables) {
    const char* before = std::getenv(name.c_str());
    // An unset variable is kept as nullopt, distinct from an empty one, so that the destructor
    // unsets it and does not leave it set to nothing.
    saved_env_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  copy_application_folder(folder);

  FileWatch log_watch(log_);
  driver_ = std::make_unique<Driver>(log_);
  // Set-up problems are reported through error_, not thrown. Returning here leaves session_ empty,
  // which tells the destructor that there is no session to delete.
  if (!driver_->ready()) {
    error_ = "WebKitWebDriver did not start\n" + log();
    return;
  }
  // The driver launches the application itself, from the binary and arguments given here, so the
  // session and the process start together.
  Json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions",
                    {{"binary", binary_.string()}, {"args", Json::array({"--automation"})}}}}}}}};
  Json session = driver_->call("POST", "/session", caps);
  if (!session.is_object() || !session.contains("sessionId")) {
    error_ = "no session: " + session.dump() + "\n" + log();
    return;
  }
  session_ = "/session/" + session["sessionId"].get<std::string>();
  // A null script timeout means no limit. The scripts wait for page events, and the default limit
  // would cut a long wait short.
  session_call("POST", "/timeouts", {{"script", nullptr}});
  // The labels read below come from an object in each page, so the pages have to be loaded first.
  log_watch.wait_for("Pages loaded in ");
  // A script runs only in the current window, so each one is switched to in order to ask its
  // label. The last handle stays current afterwards, so a test picks its window with in_window.
  for (const Json& handle : session_call("GET", "/window/handles")) {
    session_call("POST", "/window", {{"handle", handle}});
    Json label = execute("return window.__TAVRIK__.metadata.currentWindow.label;");
    if (label.is_string()) windows_.emplace_back(label.get<std::string>(), handle);
  }
  // A page that gave no string label was left out above, so it shows up here as a wrong count.
  if (windows_.size() != 2) error_ = "the two windows did not come up\n" + log();
}

DrivenApp::~DrivenApp() {
  if (driver_ && !session_.empty()) driver_->call("DELETE", session_);
  // A destructor cannot return an error, so an application that does not end is reported as a test
  // failure.
  EXPECT_TRUE(end_processes_of(binary_)) << "the application did not end on SIGTERM";
  driver_.reset();
  for (const auto& [name, value] : saved_env_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::error_code ec;
  // The error_code form keeps a missing log from throwing out of the destructor.
  fs::remove(log_, ec);
}

// Finds the application by comparing the exe link of each process with binary_. The kernel gives
// that link as a resolved absolute path, so the folder passed to the constructor has to be
// absolute and without symbolic links.
pid_t DrivenApp::pid() const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    // Entries of /proc that are not all digits are not processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    // A process that has just ended or may not be inspected gives an empty path here, which
    // matches nothing, so the search goes on.
    if (fs::read_symlink(entry.path() / "exe", link_error) == binary_) return std::stoi(name);
  }
  return -1;
}

std::string DrivenApp::log() const { return read_whole_file(log_); }

std::size_t DrivenApp::log_count(const std::string& line) const { return count_of(log(), line); }

void DrivenApp::wait_for_log(const std::string& line, std::size_t count) const {
  FileWatch watch(log_);
  // The condition ignores the text it is handed and counts over the whole log, so lines printed
  // before this call count too.
  watch.wait_until([&](const std::string&) { return log_count(line) >= count; });
}

Json DrivenApp::session_call(const std::string& method, const std::string& path, const Json& body) {
  return driver_->call(method, session_ + path, body);
}

void DrivenApp::in_window(const std::string& label) {
  for (const auto& [each, handle] : windows_) {
    // An unknown label matches no entry and leaves the current window as it was.
    if (each == label) session_call("POST", "/window", {{"handle", handle}});
  }
}

Json DrivenApp::execute(const std::string& body) {
  // The prelude is put in front of the body in the same script, so the body can call until and
  // frames_until, and has to return its result itself.
  return session_call("POST", "/execute/sync",
                      {{"script", std::string(kPrelude) + body}, {"args", Json::array()}});
}

Result<void, std::string> DrivenApp::click(const std::string& css) {
  // Clicking takes two calls, as the driver clicks on an element id and not on a selector.
  Json element = session_call("POST", "/element", {{"using", "css selector"}, {"value", css}});
  if (!element.is_object() || !element.contains(kElementKey)) {
    return std::unexpected("no element " + css + ": " + element.dump());
  }
  const std::string id = element[kElementKey].get<std::string>();
  Json clicked = session_call("POST", "/element/" + id + "/click");
  // A successful click answers without an error member, so the text is empty.
  if (std::string error = error_text(clicked); !error.empty()) {
    return std::unexpected("click on " + css + " failed: " + error);
  }
  return {};
}

Result<fs::path, std::string> DrivenApp::screenshot(const std::string& name) {
  // A picture of what stays on screen, not of a moment: fonts and images ready, and every
  // transition that ends (a hover fading out, a tab's colour) ended.
  execute(R"JS(
    await document.fonts.ready;
    await Promise.all([...document.images].map((image) => image.decode().catch(() => {})));
    await Promise.all(document.getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        .map((animation) => animation.finished.catch(() => {})));
    // Two frames: what the images and transitions changed has been painted.
    for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
    return null;
  )JS");
  Json shot = session_call("GET", "/screenshot");
  if (!shot.is_string()) return std::unexpected("no screenshot: " + shot.dump());
  const std::string text = shot.get<std::string>();
  // Base64 turns 3 bytes into 4 characters, so a buffer as long as the text is more than enough;
  // it is cut to the decoded length afterwards.
  std::string png(text.size(), '\0');
  std::size_t length = 0;
  // With no characters to ignore and no end pointer, decoding fails unless the whole text is valid
  // base64.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(png.data()), png.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string("the screenshot is not base64"));
  }
  png.resize(length);
  const fs::path folder = fs::path(TAVRIK_BINARY_DIR) / "screenshots";
  fs::create_directories(folder);
  const fs::path path = folder / ("webkit-" + name + ".png");
  // A later screenshot with the same name replaces the earlier one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  if (!out) return std::unexpected("cannot write " + path.string());
  return path;
}

// The size has to match exactly, while the colours only need to reach a minimum: a blank page has
// a single colour and fails with min_colours at 2 or more.
Result<void, std::string> looks_rendered(const fs::path& png, int width, int height,
                                         int min_colours) {
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (image == nullptr) {
    std::string message = error ? error->message : "unreadable";
    if (error) g_error_free(error);
    return std::unexpected(png.string() + ": " + message);
  }
  const int w = gdk_pixbuf_get_width(image);
  const int h = gdk_pixbuf_get_height(image);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  std::set<std::uint32_t> colours;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Rows can be padded at their end, so a row starts at a multiple of the stride, not of width
      // times channels.
      const guchar* p = pixels + y * stride + x * channels;
      // A fully transparent pixel shows nothing, so the colour stored in it does not count.
      if (channels == 4 && p[3] == 0) continue;
      // Packs the bytes 0x20, 0x80, 0xc0 into 0x2080c0; the set keeps each colour once. Partly
      // transparent pixels count by their stored colour.
      colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    }
  }
  // The pixels belong to the image, so it is released only after the last read, and before the
  // returns below.
  g_object_unref(image);
  if (w != width || h != height) {
    return std::unexpected(png.string() + ": " + std::to_string(w) + "x" + std::to_string(h) +
                           ", expected " + std::to_string(width) + "x" + std::to_string(height));
  }
  if (static_cast<int>(colours.size()) < min_colours) {
    return std::unexpected(png.string() + ": only " + std::to_string(colours.size()) + " colours");
  }
  return {};
}

}  // namespace tavrik::testing
