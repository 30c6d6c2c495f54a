#include "app/hotkey/hotkey_listener.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/hotkey/fake_hotkey_dictation.h"
#include "platform/keyboard/sim/sim_keyboard.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace tavio::app::hotkey {
namespace {

using namespace std::chrono_literals;
using platform::keyboard::SimKeyboard;

using testing::eventually;

struct ListenerRig {
  explicit ListenerRig(ListenerOptions options = fast()) {
    listener = std::make_unique<HotkeyListener>([this] { return keyboard; }, dictation,
                                                [] { return false; }, std::move(options));
    listener->listener_state().dictation_enabled = true;
  }
  ~ListenerRig() {
    listener->stop();
    EXPECT_TRUE(listener->wait_threads_ended(5s));
  }
  static ListenerOptions fast() {
    ListenerOptions o;
    o.hook_start_delay = 0ms;
    o.pump_timeout = 50ms;
    o.monitor_start_delay = 10ms;
    o.monitor_period = 60ms;
    o.ping_wait = 60ms;
    return o;
  }
  bool hook_live() {
    return eventually([&] {
      std::lock_guard lock(listener->listener_state().hook_mutex);
      return listener->listener_state().hook != nullptr;
    });
  }

  testing::LogCapture log;
  std::shared_ptr<SimKeyboard> keyboard = std::make_shared<SimKeyboard>();
  std::shared_ptr<FakeHotkeyDictation> dictation = std::make_shared<FakeHotkeyDictation>();
  std::unique_ptr<HotkeyListener> listener;
};

TEST(HotkeyListener, HoldingRightCtrlStartsAndStopsADictationAndTheKeysReachTheApplication) {
  ListenerRig rig;
  rig.listener->start();
  rig.listener->start();
  EXPECT_TRUE(rig.log.contains("[Dictation] Global hotkey listener already running"));
  ASSERT_TRUE(rig.hook_live());
  rig.keyboard->press(0xA3, true);
  ASSERT_TRUE(rig.dictation->wait_calls(4));
  std::this_thread::sleep_for(450ms);
  rig.keyboard->release(0xA3, true);
  ASSERT_TRUE(rig.dictation->wait_calls(5));
  EXPECT_EQ(rig.dictation->calls().back(), "stop");
  EXPECT_EQ(rig.keyboard->installs(), 1);
  EXPECT_TRUE(eventually([&] { return rig.keyboard->passed().size() >= 2; }));
  EXPECT_TRUE(rig.keyboard->swallowed().empty() ||
              rig.keyboard->swallowed().front().marker != platform::keyboard::KeyMarker::none);
}

TEST(HotkeyListener, TwoMissedPingsRestartWithANewGeneration) {
  ListenerRig rig;
  rig.keyboard->set_deaf(true);
  rig.listener->start();
  ASSERT_TRUE(eventually(
      [&] { return rig.listener->listener_state().generation.load() >= 1; }));
  rig.keyboard->set_deaf(false);
  EXPECT_TRUE(rig.log.contains(
      "[Dictation] Hook health monitor: ping not acknowledged (consecutive_misses=1)"));
  EXPECT_TRUE(rig.log.contains(
      "[Dictation] Hook health monitor: hook appears dead after 2 missed pings, restarting"));
  EXPECT_TRUE(rig.log.contains("[Dictation] Restarting global hotkey listener (new generation: 1)"));
  EXPECT_TRUE(eventually([&] { return rig.log.contains("Hook health monitor started (generation 1)"); }));
  EXPECT_TRUE(eventually([&] { return rig.keyboard->installs() >= 2; }));
  // The new generation's hook answers.
  EXPECT_TRUE(eventually([&] { return rig.listener->listener_state().ping_acknowledged.load(); }));
  EXPECT_TRUE(rig.listener->listener_state().running.load());
}

TEST(HotkeyListener, OneMissedPingThenAnAnswerIsARecovery) {
  auto options = ListenerRig::fast();
  options.monitor_period = 250ms;
  ListenerRig rig(options);
  rig.keyboard->set_deaf(true);
  rig.listener->start();
  ASSERT_TRUE(eventually([&] { return rig.log.contains("(consecutive_misses=1)"); }));
  rig.keyboard->set_deaf(false);
  EXPECT_TRUE(eventually([&] {
    return rig.log.contains(
        "[Dictation] Hook health monitor: hook alive (recovered after 1 missed pings)");
  }));
  EXPECT_EQ(rig.listener->listener_state().generation.load(), 0u);
}

TEST(HotkeyListener, AStuckModifierOnlyChordIsReconciledOnlyWhenItsKeyIsUp) {
  ListenerRig rig;
  rig.listener->combo().set({"AltRight"}, std::nullopt);
  rig.listener->start();
  ASSERT_TRUE(rig.hook_live());
  rig.keyboard->press(0xA5, true);
  ASSERT_TRUE(eventually([&] { return rig.listener->hook_state().mod_only_down_consumed.load(); }));
  // Still held: several answered pings change nothing.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(rig.listener->hook_state().mod_only_down_consumed.load());
  EXPECT_FALSE(rig.log.contains("stuck MOD_ONLY_DOWN_CONSUMED"));
  // Its release never reaches the hook.
  rig.keyboard->set_physically_down(0xA5, false);
  ASSERT_TRUE(eventually([&] { return rig.log.contains("stuck MOD_ONLY_DOWN_CONSUMED detected"); }));
  EXPECT_FALSE(rig.listener->hook_state().chord_active.load());
  EXPECT_EQ(rig.listener->hook_state().held_modifiers.load(), 0);
  // The worker ended the gesture: a stop follows the start.
  EXPECT_TRUE(eventually([&] {
    auto calls = rig.dictation->calls();
    return !calls.empty() && calls.back() == "stop";
  }));
}

TEST(HotkeyListener, AStartWhoseThreadsCannotBeMadeLeavesTheListenerDown) {
  int spawns = 0;
  auto options = ListenerRig::fast();
  options.spawn = [&spawns](const std::string& name, std::function<void()> body) {
    // The unnamed threads are the worker and then the hook thread: the first start's hook
    // thread cannot be made.
    if (name.empty() && ++spawns == 2) return false;
    std::thread(std::move(body)).detach();
    return true;
  };
  ListenerRig rig(options);
  rig.listener->start();
  EXPECT_TRUE(rig.log.contains("[Dictation] Failed to spawn keyboard hook thread"));
  EXPECT_FALSE(rig.listener->listener_state().running.load());
  rig.log.clear();
  rig.listener->start();
  EXPECT_FALSE(rig.log.contains("[Dictation] Global hotkey listener already running"));
  EXPECT_TRUE(rig.hook_live());
}

TEST(HotkeyListener, AHookThatCannotBeInstalledEndsTheGenerationAndStopEndsEveryThread) {
  ListenerRig rig;
  rig.keyboard->fail_next_install("no display");
  rig.listener->start();
  EXPECT_TRUE(eventually([&] { return !rig.listener->listener_state().running.load(); }));
  EXPECT_TRUE(rig.log.contains("[Dictation] Failed to install WH_KEYBOARD_LL hook: no display"));
  EXPECT_TRUE(eventually([&] { return !rig.listener->listener_state().has_worker(); }));

  rig.listener->start();
  ASSERT_TRUE(rig.hook_live());
  rig.listener->stop();
  EXPECT_TRUE(rig.listener->wait_threads_ended(5s));
  EXPECT_TRUE(rig.log.contains("[Dictation] WH_KEYBOARD_LL hook removed"));
  // Nothing judges the keys any more: they all reach the application.
  rig.keyboard->press(0xA3, true);
  EXPECT_EQ(rig.keyboard->passed().back().vk, 0xA3);
}

}  // namespace
}  // namespace tavio::app::hotkey
