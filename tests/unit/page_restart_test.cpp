// The overlay page loaded again after its web process ended: it is told the phase it missed, once
// it listens, whatever the phase is by then.
#include "app/page_restart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/recording_phase.h"
#include "support/app_fixture.h"

namespace tavrik {
namespace {

class PageRestart : public testing::AppFixture {
 protected:
  void set_phase(RecordingPhase phase) { app.state->phase.store(static_cast<std::uint8_t>(phase)); }
  // The overlay's page registers its listeners as it does at load.
  void overlay_listens() {
    shell.page_listens("overlay", "recording-state");
    shell.page_listens("overlay", "recording-error");
  }
};

TEST_F(PageRestart, TheOverlayHearsThePhaseItMissedOnceItListens) {
  struct Case {
    RecordingPhase phase;
    std::vector<testing::EmittedEvent> told;
  };
  const Case cases[] = {
      {RecordingPhase::Idle, {}},
      {RecordingPhase::Recording, {{"recording-state", "\"recording\""}}},
      {RecordingPhase::Stopping, {{"recording-state", "\"sending\""}}},
      {RecordingPhase::Processing, {{"recording-state", "\"sending\""}}},
      {RecordingPhase::Done, {{"recording-state", "\"done\""}}},
      {RecordingPhase::Error, {{"recording-error", "\"\""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(phase_name(c.phase)));
    shell.page_reloaded("overlay");
    shell.clear_records();
    // The phase at restart is not what counts: the page is told the one it finds.
    set_phase(RecordingPhase::Idle);
    on_page_restarted(app, "overlay");
    set_phase(c.phase);
    EXPECT_TRUE(shell.emits().empty()) << "told before it listens, the page would miss it";
    overlay_listens();
    EXPECT_EQ(shell.emits(), c.told);
  }
}

TEST_F(PageRestart, TheSettingsPageReadsItsStateItself) {
  set_phase(RecordingPhase::Recording);
  on_page_restarted(app, "settings");
  overlay_listens();
  shell.page_listens("settings", "recording-error");
  EXPECT_TRUE(shell.emits().empty());
}

}  // namespace
}  // namespace tavrik
