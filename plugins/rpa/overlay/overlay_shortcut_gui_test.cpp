// The overlay's shortcut on the test display's real keyboard: Control+Shift+H typed through
// XTest toggles the overlay; the plain key does not.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/keyboard/keyboard_hook.h"
#include "platform/uia/sim/sim_platform.h"
#include "plugins/rpa/lib/command_table.h"
#include "plugins/rpa/lib/hooks.h"
#include "plugins/rpa/overlay/overlay_control.h"
#include "plugins/rpa/rpa_plugin.h"
#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"

namespace tavio::rpa {
namespace {

using namespace std::chrono_literals;

// Uses the real keyboard platform with a simulated UI automation platform and a headless shell, so
// the typed keys are real while the windows are not.
class OverlayShortcutDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY (run under scripts/services.sh)";
    auto owned = std::make_unique<shell::HeadlessBackend>();
    // The builder takes ownership below; this plain pointer stays for reading window states.
    backend_ = owned.get();
    auto app = shell::Builder()
                   .plugin(rpa_plugin_builder(sim_.platform(),
                                              platform::keyboard::make_keyboard_platform))
                   .build(shell::test::context({shell::test::window("main"),
                                                shell::test::window("overlay", false)}),
                          std::move(owned));
    ASSERT_TRUE(app.has_value());
    run_ = std::make_unique<shell::HeadlessRun>(std::move(*app), *backend_);
  }
  void TearDown() override {
    // run_ is null when SetUp skipped, since TearDown still runs then. The exit event takes the
    // hook down while the application still exists.
    if (run_) rpa_on_event(run_->app(), shell::run_events::Exit{0});
  }
  // Polls for up to about two seconds (200 x 10 ms), as the toggle crosses from the hook's thread
  // to the main thread.
  bool overlay_visible_soon(bool visible) {
    for (int i = 0; i < 200; ++i) {
      if (backend_->window_state("overlay")->visible == visible) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Returns the shell's status; a missing xdotool gives a non-zero one and fails the assertion at
  // the call.
  static int key(const char* keys) {
    return std::system((std::string("xdotool key --clearmodifiers ") + keys).c_str());
  }

  platform::uia::sim::SimPlatform sim_ = platform::uia::sim::make_sim_platform();
  shell::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::HeadlessRun> run_;
};

TEST_F(OverlayShortcutDesktop, ControlShiftHTogglesTheOverlay) {
  // While disabled, the toggle would be ignored and the test could not see the shortcut work.
  overlay_set_enabled(*run_->app().state<OverlayState>(), true);
  std::this_thread::sleep_for(300ms);  // the hook's grabs are in place once it pumps
  ASSERT_EQ(key("h"), 0);
  // An event that must not happen cannot be polled for, so a wrong toggle gets time to show
  // itself.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(backend_->window_state("overlay")->visible);
  ASSERT_EQ(key("ctrl+shift+h"), 0);
  EXPECT_TRUE(overlay_visible_soon(true));
  ASSERT_EQ(key("ctrl+shift+h"), 0);
  EXPECT_TRUE(overlay_visible_soon(false));
}

}  // namespace
}  // namespace tavio::rpa
