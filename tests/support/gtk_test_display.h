#pragma once
// GTK under the test session's X server (Xvfb): opening the display once per process, running
// the default main loop while a test waits, and a text field for synthetic typing to land in.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "support/patience.h"

namespace tavrik::testing {

// False without DISPLAY or when GTK cannot open it: the caller skips its tests then.
inline bool open_gtk_display() {
  return std::getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
}

// Iterates the default main context until done() or `deadline`, sleeping `idle` whenever nothing
// is pending. False at the deadline.
inline bool pump_until_deadline(const std::function<bool()>& done,
                                std::chrono::steady_clock::time_point deadline,
                                std::chrono::milliseconds idle = std::chrono::milliseconds(1)) {
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(idle);
  }
  return true;
}

// The same until done() or the time-out (stretched by the run's patience). False on time-out. The
// one way the desktop tests wait for something.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::chrono::milliseconds idle = std::chrono::milliseconds(1)) {
  return pump_until_deadline(done, std::chrono::steady_clock::now() + patient(timeout), idle);
}

// Keeps the main loop running for `duration`: for what takes real time (a key held past the
// server's repeat delay, a window's teardown), never to wait for something to happen or not.
inline void pump_for(std::chrono::milliseconds duration) {
  pump_until_deadline([] { return false; }, std::chrono::steady_clock::now() + duration);
}

// Shows a toplevel window holding one text field and asks for the focus, which arrives through
// the main loop; answers the field. The caller destroys `window`.
inline GtkWidget* present_text_field_window(GtkWidget*& window) {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return entry;
}

}  // namespace tavrik::testing
