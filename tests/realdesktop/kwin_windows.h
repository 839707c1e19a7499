#pragma once
// What KWin shows: every window it maps and which one is active, reported by a KWin script over
// the session bus as it happens; and a way to give a window the focus as a click would.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tavrik::realdesktop {

struct KwinWindow {
  std::string id;  // KWin's internal id
  std::string caption;
  std::string resource_class;
  int pid = 0;
};

class KwinWindows {
 public:
  // Takes a name on the session bus and has KWin run the watching script.
  static Result<std::unique_ptr<KwinWindows>, std::string> start();
  ~KwinWindows();
  KwinWindows(const KwinWindows&) = delete;
  KwinWindows& operator=(const KwinWindows&) = delete;

  // Every window mapped since start(), in order (also those already there then).
  std::vector<KwinWindow> added() const;
  std::optional<KwinWindow> find(const std::string& caption) const;
  // Whether the window was closed.
  bool gone(const std::string& id) const;
  // The id of the active window, empty when none.
  std::string active() const;
  Result<void, std::string> activate(const std::string& id);

 private:
  struct Impl;
  explicit KwinWindows(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrik::realdesktop
