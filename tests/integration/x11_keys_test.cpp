// Global shortcuts, the clipboard and synthetic keys against a real X server (Xvfb): another X
// connection plays the user's keyboard and the other programs.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "dictation/hotkeys.h"
#include "dictation/output.h"
#include "platform/linux/gtk/clipboard_linux.h"
#include "platform/linux/x11/global_shortcuts_x11_linux.h"
#include "platform/linux/x11/key_injector_xtest_linux.h"
#include "support/fake_shell.h"
#include "support/gtk_test_display.h"
#include "support/manual_runtime.h"
#include "support/skip_or_fail.h"

// Last: Xlib's macros (None, Bool, ...) clash with the C++ headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "base/result.h"
#include "support/desktop/x_display.h"

namespace tavrik::platform {
namespace {

using namespace std::chrono_literals;
using testing::pump_for;
using testing::pump_until;

using testing::DisplayPtr;

class RecordingHandler {
 public:
  ShortcutHandler handler() {
    return [this](const Shortcut&, ShortcutState state) { events.push_back(state); };
  }
  std::vector<ShortcutState> events;
};

class X11KeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ok_ = testing::open_gtk_display(); }

  void SetUp() override {
    if (!display_ok_) TAVRIK_SKIP_OR_FAIL("no X display");
    keyboard_.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(keyboard_);
  }

  // The user's keyboard: key events from another client.
  void key(KeySym keysym, bool press) {
    XTestFakeKeyEvent(keyboard_.get(), XKeysymToKeycode(keyboard_.get(), keysym), press,
                      CurrentTime);
    XSync(keyboard_.get(), False);
  }
  void tap(KeySym keysym) {
    key(keysym, true);
    key(keysym, false);
  }
  // Taps F12, grabbed for the moment through `shortcuts`, and returns once its press and release
  // have arrived: the server delivers the events of one keyboard in order, so every key tapped
  // before has reached its handler (or nothing) by then.
  void tap_marker(X11GlobalShortcuts& shortcuts) {
    RecordingHandler marker;
    ASSERT_TRUE(shortcuts.register_shortcut({0, "F12"}, marker.handler(), ShortcutGroup::Toggle));
    tap(XK_F12);
    EXPECT_TRUE(pump_until([&] { return marker.events.size() == 2; }));
    EXPECT_TRUE(shortcuts.unregister_shortcut({0, "F12"}));
  }
  bool is_down(KeySym keysym) {
    char keys[32];
    XQueryKeymap(keyboard_.get(), keys);
    const KeyCode code = XKeysymToKeycode(keyboard_.get(), keysym);
    return keys[code / 8] & (1 << (code % 8));
  }

  static inline bool display_ok_ = false;
  DisplayPtr keyboard_;
  testing::FakeShell shell_;
};

using enum ShortcutState;

TEST_F(X11KeysTest, GrabbedCombinationReachesItsHandlerPressAndRelease) {
  auto shortcuts = X11GlobalShortcuts::create().value();
  RecordingHandler f9, combo;
  ASSERT_TRUE(shortcuts->register_shortcut({0, "F9"}, f9.handler(), ShortcutGroup::Toggle));
  ASSERT_TRUE(shortcuts->register_shortcut({kModControl | kModShift, "KeyK"}, combo.handler(),
                                           ShortcutGroup::Toggle));

  key(XK_F9, true);
  ASSERT_TRUE(pump_until([&] { return f9.events.size() == 1; }));
  key(XK_F9, false);
  ASSERT_TRUE(pump_until([&] { return f9.events.size() == 2; }));
  EXPECT_EQ(f9.events, (std::vector{Pressed, Released}));

  // K alone and Ctrl+K are other combinations.
  tap(XK_k);
  key(XK_Control_L, true);
  tap(XK_k);
  key(XK_Shift_L, true);
  tap(XK_k);
  key(XK_Shift_L, false);
  key(XK_Control_L, false);
  ASSERT_TRUE(pump_until([&] { return combo.events.size() == 2; }));
  tap_marker(*shortcuts);
  EXPECT_EQ(combo.events, (std::vector{Pressed, Released}));
  EXPECT_EQ(f9.events.size(), 2u);
}

TEST_F(X11KeysTest, LockKeysDoNotHideTheShortcut) {
  auto shortcuts = X11GlobalShortcuts::create().value();
  RecordingHandler f9;
  ASSERT_TRUE(shortcuts->register_shortcut({0, "F9"}, f9.handler(), ShortcutGroup::Toggle));
  for (KeySym lock : {XK_Caps_Lock, XK_Num_Lock}) {
    tap(lock);  // on
    tap(XK_F9);
    tap(lock);  // off again
  }
  ASSERT_TRUE(pump_until([&] { return f9.events.size() == 4; }));
  EXPECT_EQ(f9.events, (std::vector{Pressed, Released, Pressed, Released}));
}

TEST_F(X11KeysTest, HeldHotkeyActsOnce) {
  auto shortcuts = X11GlobalShortcuts::create().value();
  Hotkeys hotkeys(*shortcuts);
  RecordingHandler toggle;
  ASSERT_TRUE(hotkeys.register_hotkey("F9", toggle.handler()));
  // Held past the server's auto-repeat delay, the key sends press after press.
  XKeyboardControl control{};
  control.auto_repeat_mode = AutoRepeatModeOn;
  XChangeKeyboardControl(keyboard_.get(), KBAutoRepeatMode, &control);
  unsigned delay = 0, interval = 0;
  XkbGetAutoRepeatRate(keyboard_.get(), XkbUseCoreKbd, &delay, &interval);
  XkbSetAutoRepeatRate(keyboard_.get(), XkbUseCoreKbd, 100, 20);
  struct Restore {
    Display* display;
    unsigned delay, interval;
    ~Restore() {
      XkbSetAutoRepeatRate(display, XkbUseCoreKbd, delay, interval);
      XSync(display, False);
    }
  } restore{keyboard_.get(), delay, interval};
  RecordingHandler raw;
  ASSERT_TRUE(shortcuts->register_shortcut({0, "F10"}, raw.handler(), ShortcutGroup::Toggle));

  // Only the last key pressed repeats: hold one at a time.
  key(XK_F10, true);
  pump_for(600ms);
  key(XK_F10, false);
  key(XK_F9, true);
  pump_for(600ms);
  key(XK_F9, false);
  tap(XK_F9);
  ASSERT_TRUE(pump_until([&] { return toggle.events.size() >= 4; }));
  tap_marker(*shortcuts);
  ASSERT_GT(std::ranges::count(raw.events, Pressed), 3) << "the server did not repeat the key";
  EXPECT_EQ(toggle.events, (std::vector{Pressed, Released, Pressed, Released}));
}

TEST_F(X11KeysTest, CombinationHeldByAnotherProgramIsRefused) {
  auto shortcuts = X11GlobalShortcuts::create().value();
  DisplayPtr other(XOpenDisplay(nullptr));
  ASSERT_TRUE(other);
  const KeyCode j = XKeysymToKeycode(other.get(), XK_j);
  XGrabKey(other.get(), j, ControlMask | Mod1Mask, DefaultRootWindow(other.get()), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other.get(), False);

  RecordingHandler handler;
  auto refused = shortcuts->register_shortcut({kModControl | kModAlt, "KeyJ"}, handler.handler(),
                                              ShortcutGroup::Toggle);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the key combination is already grabbed by another program");
  // Nothing half-grabbed stays behind: registering again only fails for the other program.
  other.reset();
  EXPECT_TRUE(shortcuts->register_shortcut({kModControl | kModAlt, "KeyJ"}, handler.handler(),
                                           ShortcutGroup::Toggle));

  // Through the hotkey module the refusal reads as the user sees it.
  Hotkeys hotkeys(*shortcuts);
  DisplayPtr again(XOpenDisplay(nullptr));
  XGrabKey(again.get(), XKeysymToKeycode(again.get(), XK_F8), 0, DefaultRootWindow(again.get()),
           False, GrabModeAsync, GrabModeAsync);
  XSync(again.get(), False);
  EXPECT_EQ(hotkeys.register_hotkey("F8", handler.handler()).error(),
            "Failed to register hotkey: the key combination is already grabbed by another program");
}

TEST_F(X11KeysTest, UnregisteredShortcutNoLongerFires) {
  auto shortcuts = X11GlobalShortcuts::create().value();
  RecordingHandler handler;
  ASSERT_TRUE(shortcuts->register_shortcut({0, "F9"}, handler.handler(), ShortcutGroup::Toggle));
  ASSERT_TRUE(
      shortcuts->register_shortcut({0, "Escape"}, handler.handler(), ShortcutGroup::Toggle));
  EXPECT_FALSE(shortcuts->register_shortcut({0, "F9"}, handler.handler(), ShortcutGroup::Toggle));
  ASSERT_TRUE(shortcuts->unregister_shortcut({0, "F9"}));
  EXPECT_FALSE(shortcuts->unregister_shortcut({0, "F9"}));
  tap(XK_F9);
  tap_marker(*shortcuts);
  EXPECT_TRUE(handler.events.empty());
  ASSERT_TRUE(shortcuts->unregister_all());
  tap(XK_Escape);
  tap_marker(*shortcuts);
  EXPECT_TRUE(handler.events.empty());
}

TEST_F(X11KeysTest, ClipboardRoundTripFromTheMainLoop) {
  GtkSelectionClipboard clipboard;
  ::GtkClipboard* gtk = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  for (std::string text : {"Voilà, ça marche — œuvre \xF0\x9F\x8E\x99 fin", "line\nbreak", ""}) {
    ASSERT_TRUE(clipboard.set_text(text));
    char* read = gtk_clipboard_wait_for_text(gtk);
    EXPECT_EQ(read ? std::string(read) : "<none>", text);
    g_free(read);
  }

  // GTK is not thread-safe: a worker hands its text to the main loop, never calls GTK itself.
  std::promise<bool> done;
  std::future<bool> copied = done.get_future();
  std::thread worker([&] {
    shell_.post_to_main([&] { done.set_value(clipboard.set_text("from a worker").has_value()); });
  });
  worker.join();  // posting does not wait for the main loop
  ASSERT_TRUE(pump_until([&] {
    shell_.run_posted();  // the fake shell's queue, run by the main loop as the real one's is
    return copied.wait_for(0s) == std::future_status::ready;
  }));
  EXPECT_TRUE(copied.get());
  char* read = gtk_clipboard_wait_for_text(gtk);
  EXPECT_STREQ(read, "from a worker");
  g_free(read);
}

class FocusedEntryTest : public X11KeysTest {
 protected:
  void SetUp() override {
    X11KeysTest::SetUp();
    if (IsSkipped()) return;
    entry_ = testing::present_text_field_window(window_);
    ASSERT_TRUE(pump_until([&] {
      return gtk_window_is_active(GTK_WINDOW(window_)) && gtk_widget_has_focus(entry_);
    })) << "the entry never got the keyboard focus";
    injector_ = XTestKeyInjector::create().value();
  }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
  }
  std::string entry_text() const { return gtk_entry_get_text(GTK_ENTRY(entry_)); }

  GtkWidget* window_ = nullptr;
  GtkWidget* entry_ = nullptr;
  std::unique_ptr<XTestKeyInjector> injector_;
  GtkSelectionClipboard clipboard_;
  testing::ManualRuntime runtime_;
};

TEST_F(FocusedEntryTest, KeySequenceTypesAndPastesAccentedText) {
  const std::string pasted = "Ça colle : éàüœ ß \xF0\x9F\x8E\x99";
  ASSERT_TRUE(copy_text_to_clipboard(clipboard_, pasted));
  KeySequence sequence{true, {{{}, "h"}, {{"shift"}, "I"}, {{}, " "}, {{"Ctrl"}, "V"}}, 0};
  std::optional<Result<void, std::string>> result;
  send_key_sequence_async(sequence, *injector_, shell_, runtime_,
                          [&](Result<void, std::string> r) { result = std::move(r); });
  ASSERT_TRUE(pump_until([&] {
    shell_.run_posted();  // the fake shell's queue, run by the main loop as the real one's is
    return result && entry_text() == "hI " + pasted;
  })) << entry_text();
  EXPECT_TRUE(*result);
  EXPECT_FALSE(is_down(XK_Control_L));
  EXPECT_FALSE(is_down(XK_Shift_L));
}

}  // namespace
}  // namespace tavrik::platform
