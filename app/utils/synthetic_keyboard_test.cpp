#include "app/utils/synthetic_keyboard.h"

#include <gtest/gtest.h>

#include "platform/uia/sim/sim_platform.h"

namespace tavio::app {
namespace {

TEST(DeviceKeyboard, SendsTheSnapLayoutShortcutThroughTheInputDevice) {
  auto sim = platform::uia::sim::make_sim_platform();
  auto keyboard = make_device_keyboard(sim.input);
  keyboard->key(SyntheticKey::left_win, true);
  // A key pressed through one call is still down after it: the shortcut holds Win across calls.
  EXPECT_EQ(sim.input->held_keys(), (std::map<std::string, int>{{"meta", 1}}));
  keyboard->key(SyntheticKey::left_win, false);
  sim.log->clear();
  send_snap_layout_shortcut(*keyboard);
  EXPECT_EQ(sim.log->texts(), (std::vector<std::string>{"key meta down", "key z down", "key z up",
                                                        "key meta up", "key alt down",
                                                        "key alt up"}));
  EXPECT_TRUE(sim.input->held_keys().empty());
}

}  // namespace
}  // namespace tavio::app
