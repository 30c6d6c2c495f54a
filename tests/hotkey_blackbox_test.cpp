// The hot key in the real program on the test display: switching dictation on installs the
// keyboard hook, a recorded chord comes back as "hotkey:key_captured", holding Right Ctrl asks
// dictation to start, and the hook is removed at exit.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "testing/headless_driver.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::HeadlessDriver;

bool stderr_mentions(const HeadlessDriver& tavio, std::string_view text,
                     std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (tavio.stderr_text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

TEST(HotkeyBlackBox, TheChordAndKeyCaptureWorkOnTheDisplay) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs the test display (scripts/services.sh)";
  HeadlessDriver tavio;
  EXPECT_EQ(tavio.call("dictation_set_enabled", {{"enabled", true}}).value("ok", json(1)), nullptr);
  ASSERT_TRUE(stderr_mentions(tavio, "[Dictation] Hook thread: entering message pump loop"))
      << tavio.stderr_text();
  EXPECT_EQ(tavio.call("widget_content_ready").value("ok", json(1)), nullptr);

  EXPECT_EQ(tavio.call("dictation_start_key_recording").value("ok", json(1)), nullptr);
  std::this_thread::sleep_for(300ms);
  xdotool("key F9");
  auto captured = tavio.wait_event("hotkey:key_captured");
  EXPECT_EQ(captured.value("vkCode", 0), 120) << captured.dump();
  EXPECT_EQ(captured.value("keyName", ""), "F9");
  EXPECT_EQ(captured.value("isModifier", true), false);

  xdotool("keydown Control_R");
  auto start = tavio.wait_event("dictation:start");
  xdotool("keyup Control_R");
  EXPECT_EQ(start, json({{"recordingStarted", false},
                         {"error", "Dictation not configured - missing transcription settings"}}));

  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_NE(exit.stderr_text.find("[Dictation] WH_KEYBOARD_LL hook removed"), std::string::npos);
  EXPECT_NE(exit.stderr_text.find("[Dictation] Global hotkey listener stopped (generation 0)"),
            std::string::npos);
}

}  // namespace
