// What the screen itself shows of the overlay, phase after phase, on an X server with a
// compositing manager: the desktop opened as the application opens it, its overlay window with the
// real page, and the screen read back from the X server (not from WebKit). A compositing manager
// shows each window's content blended over what lies beneath, so whatever the window or WebKit
// keeps of an earlier frame would stay on screen under the next phase. Where WebKit does not
// composite, the overlay is drawn opaque, as on a screen without a compositing manager.
// The screen is pictured under <build>/screenshots/screen-overlay*.png.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "context/app_context.h"
#include "context/security_policy.h"
#include "context/window_defs.h"
#include "core/overlay_placement.h"
#include "platform/desktop.h"
#include "platform/linux/gtk/shell_linux.h"
#include "support/desktop/composited_x_server.h"
#include "support/desktop/page_script.h"
#include "support/gtk_test_display.h"
#include "support/skip_or_fail.h"

namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;
using testing::CompositedXServer;

constexpr int kWidth = kOverlayWidth;
constexpr int kHeight = kOverlayHeight;
constexpr PhysicalPoint kAt{100, 100};

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// WebKit's own picture of the page over a transparent background, row by row, premultiplied
// 0xAARRGGBB; empty when it could not be taken.
std::vector<std::uint32_t> page_pixels(WebKitWebView* view) {
  struct Outcome {
    bool done = false;
    SurfacePtr surface;
  } outcome;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        out->surface.reset(
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        out->done = true;
      },
      &outcome);
  std::vector<std::uint32_t> pixels;
  if (!testing::pump_until([&] { return outcome.done; }, 10s) || !outcome.surface) {
    return pixels;
  }
  cairo_surface_t* surface = outcome.surface.get();
  cairo_surface_flush(surface);
  if (cairo_image_surface_get_width(surface) != kWidth ||
      cairo_image_surface_get_height(surface) != kHeight) {
    return pixels;
  }
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < kHeight; ++row) {
    const auto* line = reinterpret_cast<const std::uint32_t*>(data + row * stride);
    pixels.insert(pixels.end(), line, line + kWidth);
  }
  return pixels;
}

int channel(std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

int distance(std::uint32_t a, std::uint32_t b) {
  int most = 0;
  for (int shift : {0, 8, 16})
    most = std::max(most, std::abs(channel(a, shift) - channel(b, shift)));
  return most;
}

// What the screen should show for a premultiplied page pixel: it over what lies beneath it.
std::uint32_t over(std::uint32_t page, std::uint32_t beneath_page) {
  const int alpha = channel(page, 24);
  std::uint32_t shown = 0;
  for (int shift : {0, 8, 16}) {
    const int beneath = channel(beneath_page, shift);
    const int value = channel(page, shift) + (beneath * (255 - alpha) + 127) / 255;
    shown |= static_cast<std::uint32_t>(std::min(value, 255)) << shift;
  }
  return shown;
}

// How the screen differs from the page, by the page's coverage of each pixel.
struct Comparison {
  int stale = 0;        // clear in the page and around it, yet not the background on screen
  int covered = 0;      // opaque in the page
  int covered_off = 0;  // of those, shown in another colour
  int partial = 0;      // partly covered (edges, glows, shadows)
  int partial_off = 0;  // of those, not the page blended over the background

  // The few pixels an animation (the live waveform) moves between the page's picture and the
  // screen's are let go; anything earlier showing through where the page is clear is not.
  bool shows_only_the_page() const {
    return stale == 0 && covered_off * 50 <= covered && partial_off * 50 <= partial;
  }
};

Comparison compare(const std::vector<std::uint32_t>& page, const std::vector<std::uint32_t>& screen,
                   std::uint32_t beneath_page) {
  Comparison result;
  // A pixel next to covered ones may be an edge drawn a frame apart: only clear surroundings count
  // as clear.
  constexpr int kReach = 2;
  auto alpha_at = [&](int x, int y) { return channel(page[y * kWidth + x], 24); };
  auto clear_around = [&](int x, int y) {
    for (int dy = -kReach; dy <= kReach; ++dy) {
      for (int dx = -kReach; dx <= kReach; ++dx) {
        if (alpha_at(std::clamp(x + dx, 0, kWidth - 1), std::clamp(y + dy, 0, kHeight - 1)) != 0) {
          return false;
        }
      }
    }
    return true;
  };
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t shown = screen[y * kWidth + x];
      const std::uint32_t expected = over(page[y * kWidth + x], beneath_page);
      const int alpha = alpha_at(x, y);
      if (alpha == 255) {
        ++result.covered;
        if (distance(shown, expected) > 24) ++result.covered_off;
      } else if (alpha > 0) {
        ++result.partial;
        if (distance(shown, expected) > 24) ++result.partial_off;
      } else if (clear_around(x, y) && distance(shown, expected) > 8) {
        ++result.stale;
      }
    }
  }
  return result;
}

void write_png(const std::vector<std::uint32_t>& screen, const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(TAVRIK_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight));
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int row = 0; row < kHeight; ++row) {
    std::copy_n(screen.begin() + row * kWidth, kWidth,
                reinterpret_cast<std::uint32_t*>(data + row * stride));
  }
  cairo_surface_mark_dirty(surface.get());
  cairo_surface_write_to_png(surface.get(), (folder / (name + ".png")).c_str());
}

// How the user's session leaves WebKit: compositing or not.
struct Session {
  const char* name;
  // Variables set for WebKit and GTK; every other one they read is left unset.
  std::vector<std::pair<const char*, const char*>> environment;
  // What the screen shows beneath the page inside the window.
  std::uint32_t beneath_page;
  // Pictures under <build>/screenshots/<pictures>-<phase>.png.
  const char* pictures;
};

const Session kSessions[] = {
    {"OwnRenderer", {}, CompositedXServer::kBackground, "screen-overlay"},
    {"CompositingTurnedOff",
     {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
     0x000000,
     "screen-overlay-compositing-off"},
    {"GtkWithoutGl", {{"GDK_GL", "disable"}}, 0x000000, "screen-overlay-gtk-without-gl"},
};

// Names the session in test lists instead of its bytes.
void PrintTo(const Session& session, std::ostream* out) { *out << session.name; }

class OverlayScreen : public ::testing::TestWithParam<Session> {
 protected:
  // One desktop per process, as in the application; ctest runs each session in its own.
  static void open(const Session& session) {
    opened_for_ = session.name;
    auto server = CompositedXServer::start(640, 480);
    if (!server) {
      skip_reason_ = server.error();
      return;
    }
    server_ = std::move(*server);
    setenv("DISPLAY", server_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    // The test session turns WebKit's compositing off for the other tests.
    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    unsetenv("GDK_GL");
    for (const auto& [name, value] : session.environment) setenv(name, value, 1);

    auto context = build_app_context();
    if (!context) {
      setup_error_ = "no application context: " + context.error();
      return;
    }
    context_ = std::make_unique<AppContext>(std::move(*context));
    const WindowDef def = overlay_window_def();
    DesktopOptions options;
    options.windows = {WindowSpec{.label = def.label,
                                  .title = def.title,
                                  .url = def.url,
                                  .width = def.width,
                                  .height = def.height,
                                  .resizable = def.resizable,
                                  .decorations = def.decorations,
                                  .always_on_top = def.always_on_top,
                                  .skip_taskbar = def.skip_taskbar,
                                  .focusable = false,
                                  .transparent = def.transparent,
                                  .background = {0, 0, 0, 0}}};
    options.serve_asset = [](std::string_view path) {
      return serve_asset(*context_->assets, context_->config.csp, path);
    };
    options.access = [](std::string_view, std::string_view,
                        std::string_view) -> Result<void, std::string> { return {}; };
    options.dispatch = [](CommandCall) { return false; };  // the overlay does without its settings
    options.on_pages_loaded = [] { loaded_ = true; };
    static char name[] = "overlay_screen_test";
    static char* args[] = {name, nullptr};
    int argc = 1;
    char** argv = args;
    auto desktop = open_desktop(argc, argv, std::move(options));
    if (!desktop) {
      setup_error_ = "the desktop did not open: " + desktop.error();
      return;
    }
    desktop_ = std::move(*desktop);
    desktop_->create_windows();
  }

  static void TearDownTestSuite() {
    if (opened_for_.empty()) return;
    desktop_.reset();
    testing::pump_for(50ms);
    context_.reset();
    server_.reset();
  }

  void SetUp() override {
    if (opened_for_.empty()) open(GetParam());
    if (opened_for_ != GetParam().name) {
      TAVRIK_SKIP_OR_FAIL("the desktop was opened for " << opened_for_ << "; each session needs a "
                                                        << "process of its own");
    }
    if (!skip_reason_.empty()) TAVRIK_SKIP_OR_FAIL(skip_reason_);
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    ASSERT_TRUE(testing::pump_until([] { return loaded_; }, 60s));
    bool listening = false;
    shell().when_page_listens(kOverlayLabel, "recording-error", [&] { listening = true; });
    ASSERT_TRUE(testing::pump_until([&] { return listening; }, 20s));
    ASSERT_TRUE(shell().set_window_position(kOverlayLabel, kAt));
  }

  static Shell& shell() { return desktop_->services().shell; }
  static WebKitWebView* view() { return dynamic_cast<GtkShell&>(shell()).web_view(kOverlayLabel); }

  // Sends the event as the native side does and waits until the page shows `phase` with `text`
  // (when given), its animations held still so that the page and the screen can be compared.
  void show(const std::string& event, const std::string& payload, const std::string& phase,
            const std::string& text = {}) {
    ASSERT_TRUE(shell().emit(event, Json(payload).dump()));
    const std::string script =
        "const phase = " + Json(phase).dump() + ", text = " + Json(text).dump() + ";" + R"JS(
      for (const end = Date.now() + 20000 * patience; Date.now() < end;) {
        const view = document.querySelector(".overlay-view");
        const line = document.querySelector(".overlay-error-text, .overlay-status");
        if (view?.dataset.phase === phase && (line?.textContent ?? "") === text) {
          for (const animation of document.getAnimations()) {
            animation.pause();
            animation.currentTime = 0;
          }
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return true;
        }
        await new Promise((r) => setTimeout(r, 10));
      }
      return false;)JS";
    const Json shown = testing::run_page_script(view(), script, 60s);
    ASSERT_EQ(shown, true) << phase << " " << shown.dump();
  }

  // Waits until the screen shows the page as it is now and nothing else; pictures it.
  void expect_screen_shows_only_the_page(const std::string& name) {
    Comparison last;
    std::vector<std::uint32_t> screen;
    const bool matched = testing::pump_until(
        [&] {
          const std::vector<std::uint32_t> page = page_pixels(view());
          screen = server_->screen_pixels(kAt.x, kAt.y, kWidth, kHeight);
          if (page.size() != screen.size() || screen.empty()) return false;
          last = compare(page, screen, GetParam().beneath_page);
          return last.covered > 0 && last.shows_only_the_page();
        },
        20s, 20ms);
    write_png(screen, std::string(GetParam().pictures) + "-" + name);
    EXPECT_TRUE(matched) << name << ": " << last.stale
                         << " pixels show an earlier frame where the page is clear; "
                         << last.covered_off << " of " << last.covered << " covered pixels and "
                         << last.partial_off << " of " << last.partial
                         << " partly covered ones are not what the page shows";
  }

  // Waits until the screen shows nothing but its background where the overlay was.
  void expect_screen_clear(const std::string& name) {
    int off = 0;
    std::vector<std::uint32_t> screen;
    const bool cleared = testing::pump_until(
        [&] {
          screen = server_->screen_pixels(kAt.x, kAt.y, kWidth, kHeight);
          off = static_cast<int>(std::count_if(screen.begin(), screen.end(), [](std::uint32_t p) {
            return distance(p, CompositedXServer::kBackground) > 8;
          }));
          return !screen.empty() && off == 0;
        },
        20s, 20ms);
    write_png(screen, std::string(GetParam().pictures) + "-" + name);
    EXPECT_TRUE(cleared) << name << ": " << off << " pixels still show the overlay";
  }

  static inline std::unique_ptr<CompositedXServer> server_;
  static inline std::unique_ptr<AppContext> context_;
  static inline std::unique_ptr<Desktop> desktop_;
  static inline bool loaded_ = false;
  static inline std::string opened_for_;
  static inline std::string skip_reason_;
  static inline std::string setup_error_;
};

// Each phase replaces the previous one on screen: the start-up message is gone under the
// recording, the recording's buttons and timer once it is sending, one error text does not print
// over the one before, and a hidden overlay shown again for the next recording shows nothing of
// the last one. Outside the pill the screen shows what lies beneath the window.
TEST_P(OverlayScreen, EachPhaseLeavesNothingOfThePreviousOneOnScreen) {
  ASSERT_TRUE(shell().show_window(kOverlayLabel));
  show("show-startup-message", "F9", "startup");
  expect_screen_shows_only_the_page("startup");
  show("recording-state", "recording", "recording");
  expect_screen_shows_only_the_page("recording");
  show("recording-state", "sending", "sending", "Envoi...");
  expect_screen_shows_only_the_page("sending");
  show("recording-error", "mic_unresponsive", "error", "Micro non réactif — redémarrez l'app");
  expect_screen_shows_only_the_page("error");
  show("recording-error", "no_speech", "error", "Aucune parole détectée");
  expect_screen_shows_only_the_page("error-after-error");

  ASSERT_TRUE(shell().hide_window(kOverlayLabel));
  expect_screen_clear("hidden");
  ASSERT_TRUE(shell().show_window(kOverlayLabel));
  show("recording-state", "recording", "recording");
  expect_screen_shows_only_the_page("shown-again");
  show("recording-state", "done", "done", "Copié !");
  expect_screen_shows_only_the_page("done");
}

INSTANTIATE_TEST_SUITE_P(Sessions, OverlayScreen, ::testing::ValuesIn(kSessions),
                         [](const ::testing::TestParamInfo<Session>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavrik::platform
