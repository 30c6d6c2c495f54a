#include "app/hotkey/hotkey_service.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/dictation/dictation_command_service.h"
#include "app/dictation/dictation_manager.h"
#include "app/dictation/sounds/dictation_sounds.h"
#include "app/widget/widget_controller.h"
#include "platform/keyboard/sim/sim_keyboard.h"
#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "shell/window.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace tavio::app::hotkey {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

class HotkeyServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::Builder builder;
    auto backend = std::make_unique<shell::HeadlessBackend>();
    auto* headless = backend.get();
    auto built = builder.build(
        shell::test::context({shell::test::window("main"),
                              shell::test::window("dictation-widget", false)}),
        std::move(backend));
    ASSERT_TRUE(built.has_value());
    run = std::make_unique<shell::HeadlessRun>(std::move(*built), *headless);
    app = run->app();
    manager = std::make_shared<dictation::DictationManager>(
        std::make_shared<dictation::DictationServices>());
    dictation::DictationSounds::Options quiet;
    quiet.open_output = []() -> dictation::DictationSounds::OutputOpener::result_type {
      return std::unexpected(std::string("no output in this test"));
    };
    auto sounds = std::make_shared<dictation::DictationSounds>(std::move(quiet));
    widget = std::make_shared<widget::WidgetController>(widget::WidgetController::Options{});
    ListenerOptions options;
    options.hook_start_delay = 0ms;
    options.pump_timeout = 50ms;
    hotkey = std::make_shared<HotkeyService>(HotkeyService::Parts{
        .manager = manager,
        .sounds = sounds,
        .widget = widget,
        .keyboard = [this] { return keyboard; },
        .listener = options});
    commands = std::make_shared<HotkeyDictationCommands>(
        std::make_shared<dictation::DictationCommandService>(manager, sounds), hotkey);
  }
  void TearDown() override {
    hotkey->stop_at_exit();
    // The prime's task holds the manager: it must not be the one to let the run time go.
    if (enabled) {
      EXPECT_TRUE(eventually([&] { return log.contains("Audio prime skipped"); }));
    }
  }
  void enable(bool on) {
    enabled = true;
    commands->set_enabled(on, CommandContext{*app, "main"});
  }

  // The position of the first message containing `text`, or npos.
  std::size_t position(std::string_view text) {
    auto messages = log.messages();
    auto it = std::ranges::find_if(
        messages, [&](const std::string& m) { return m.find(text) != std::string::npos; });
    return it == messages.end() ? std::string::npos
                                : static_cast<std::size_t>(it - messages.begin());
  }

  testing::LogCapture log{"info"};
  std::unique_ptr<shell::HeadlessRun> run;
  std::optional<shell::AppHandle> app;
  std::shared_ptr<platform::keyboard::SimKeyboard> keyboard =
      std::make_shared<platform::keyboard::SimKeyboard>();
  std::shared_ptr<dictation::DictationManager> manager;
  std::shared_ptr<widget::WidgetController> widget;
  std::shared_ptr<HotkeyService> hotkey;
  bool enabled = false;
  std::shared_ptr<HotkeyDictationCommands> commands;
};

TEST_F(HotkeyServiceTest, TheFirstSwitchOnWarmsUpStartsTheListenerThenTheSoundsAndThePrime) {
  enable(true);
  ASSERT_TRUE(eventually([&] { return log.contains("Audio prime skipped"); }));
  const auto init = position("[Dictation] dictation_set_enabled: initializing hotkey listener and audio");
  const auto warmup = position("[widget] Started startup warmup");
  const auto listener = position("[Dictation] start_global_hotkey_listener called");
  const auto sounds = position("[Dictation] [DictationSounds] Audio system initialized");
  const auto prime = position("[Dictation] Audio prime");
  ASSERT_NE(init, std::string::npos);
  EXPECT_LT(init, warmup);
  EXPECT_LT(warmup, listener);
  EXPECT_LT(listener, sounds);
  EXPECT_LT(sounds, prime);
  EXPECT_TRUE(app->get_window("dictation-widget")->is_visible().value_or(false));

  // Later switches only store the value: off does not stop the listener, on does not start it.
  log.clear();
  enable(false);
  EXPECT_FALSE(hotkey->listener().listener_state().dictation_enabled.load());
  EXPECT_TRUE(hotkey->listener().listener_state().running.load());
  enable(true);
  EXPECT_TRUE(hotkey->listener().listener_state().dictation_enabled.load());
  EXPECT_EQ(position("initializing hotkey listener"), std::string::npos);
  EXPECT_EQ(position("start_global_hotkey_listener"), std::string::npos);
  enabled = false;  // no second prime
}

TEST_F(HotkeyServiceTest, TheChordAndTheCaptureSwitchesReachTheHook) {
  commands->set_hotkey({"ControlLeft", "ShiftLeft"}, std::string("KeyD"));
  EXPECT_EQ(*hotkey->listener().combo().load(), (HotkeyCombo{0x44, 0x05}));
  commands->set_hotkey({"Nonsense"}, std::nullopt);
  EXPECT_EQ(*hotkey->listener().combo().load(), kDefaultCombo);

  hotkey->listener().hook_state().captured_modifiers = 0x05;
  hotkey->clear_captured_modifiers();
  EXPECT_EQ(hotkey->listener().hook_state().captured_modifiers.load(), 0);
  enable(true);
  ASSERT_TRUE(eventually([&] { return keyboard->installs() == 1; }));
  hotkey->set_capturing(true);
  EXPECT_TRUE(eventually([&] { return keyboard->grab_plan().everything; }));
  hotkey->set_capturing(false);
  EXPECT_TRUE(eventually([&] { return !keyboard->grab_plan().everything; }));
}

}  // namespace
}  // namespace tavio::app::hotkey
