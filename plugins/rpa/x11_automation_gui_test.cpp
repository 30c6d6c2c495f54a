// The automation commands on the real desktop backends (XTest, XRandR, XGetImage, EWMH) under
// the test display, driving the GTK target program.

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/png_codec.h"
#include "plugins/rpa/lib/plugin_test_app.h"
#include "shell/ipc_message.h"
#include "testing/uia_target_process.h"

namespace tavio::rpa {
namespace {

using nlohmann::json;

// The end of what the target printed: the start is its layout, repeated on every re-layout.
std::string last_lines(const testing::UiaTargetProcess& target) {
  const auto lines = target.lines();
  const auto from = lines.size() > 12 ? lines.size() - 12 : 0;
  return fmt::format("{}", fmt::join(lines.begin() + long(from), lines.end(), " | "));
}

class X11AutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY (run under scripts/services.sh)";
    app_ = std::make_unique<test::PluginTestApp>(platform::uia::make_uia_platform());
    ASSERT_EQ(app_->call("create_session", {{"sessionId", "s"}}).text, "null");
  }
  json ok(std::string_view command, json args) {
    auto answer = app_->call(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
    return answer.ok ? json::parse(answer.text) : json();
  }

  std::unique_ptr<test::PluginTestApp> app_;
};

TEST_F(X11AutomationTest, MovedPointerIsWhereTheCursorIsRead) {
  for (auto [x, y] : {std::pair{10, 20}, std::pair{640, 480}, std::pair{1919, 1079}}) {
    ok("move_mouse", {{"sessionId", "s"}, {"x", x}, {"y", y}});
    EXPECT_EQ(app_->call("cursor_position", {{"sessionId", "s"}}).text,
              json({{"x", x}, {"y", y}}).dump());
  }
  // Off the screen: on its edge.
  ok("move_mouse", {{"sessionId", "s"}, {"x", -50}, {"y", 5000}});
  auto at = ok("cursor_position", {{"sessionId", "s"}});
  EXPECT_EQ(at["x"], 0);
  EXPECT_GT(at["y"].get<int>(), 0);
}

TEST_F(X11AutomationTest, TypedTextAndClicksReachTheTargetWindow) {
  testing::UiaTargetProcess target;
  ASSERT_TRUE(target.wait_ready());
  auto entry = target.place("entry");
  ASSERT_TRUE(entry.has_value());
  ok("click", {{"sessionId", "s"}, {"x", entry->centre_x()}, {"y", entry->centre_y()}});
  ok("type_text", {{"sessionId", "s"}, {"text", "Hello, World 42!"}});
  EXPECT_TRUE(target.wait_line("entry Hello, World 42!")) << last_lines(target);
  // A character the keyboard map lacks is typed too.
  ok("type_text", {{"sessionId", "s"}, {"text", "é"}});
  EXPECT_TRUE(target.wait_line("entry Hello, World 42!é")) << last_lines(target);
  ok("press_key", {{"sessionId", "s"}, {"chord", "ctrl+a"}});
  ok("press_key", {{"sessionId", "s"}, {"chord", "BackSpace"}});
  EXPECT_TRUE(target.wait_line("entry ")) << last_lines(target);

  auto button = target.place("ok");
  ASSERT_TRUE(button.has_value());
  ok("click", {{"sessionId", "s"}, {"x", button->centre_x()}, {"y", button->centre_y()}});
  EXPECT_TRUE(target.wait_line("clicked OK")) << last_lines(target);
}

TEST_F(X11AutomationTest, ScreenshotShowsTheFramebuffersPixels) {
  testing::UiaTargetProcess target;
  ASSERT_TRUE(target.wait_ready());
  auto swatch = target.place("swatch");
  ASSERT_TRUE(swatch.has_value());
  // Give the swatch time to be painted.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto capabilities = ok("get_capabilities", json::object());
  auto shot = ok("screenshot", {{"sessionId", "s"}});
  EXPECT_EQ(shot["width"], capabilities["screenWidth"]);
  EXPECT_EQ(shot["height"], capabilities["screenHeight"]);
  auto bytes = shell::base64_decode(shot["base64Png"].get<std::string>());
  ASSERT_TRUE(bytes.has_value());
  auto image = image::decode_png(*bytes, 10000);
  ASSERT_TRUE(image.has_value()) << image.error();
  const auto at = [&](int x, int y) {
    const auto* p = &image->pixels[(std::size_t(y) * image->width + std::size_t(x)) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(swatch->centre_x(), swatch->centre_y()), (std::vector<int>{255, 0, 128, 255}));

  // The zoom cuts the same pixels out of a fresh capture.
  auto zoom = ok("zoom", {{"sessionId", "s"}, {"x0", swatch->centre_x()},
                          {"y0", swatch->centre_y()}, {"x1", swatch->centre_x() + 2},
                          {"y1", swatch->centre_y() + 1}});
  EXPECT_EQ(zoom["width"], 2);
  EXPECT_EQ(zoom["height"], 1);
  auto cut = image::decode_png(*shell::base64_decode(zoom["base64Png"].get<std::string>()), 10);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(std::vector<int>(cut->pixels.begin(), cut->pixels.begin() + 4),
            (std::vector<int>{255, 0, 128, 255}));
}

TEST_F(X11AutomationTest, WindowListShowsTheTargetAndNotOurOwn) {
  testing::OwnTestWindow own;
  testing::UiaTargetProcess target;
  ASSERT_TRUE(target.wait_ready());
  json windows;
  json found;
  // The window manager publishes new windows shortly after they map.
  for (int attempt = 0; attempt < 50 && found.is_null(); ++attempt) {
    windows = ok("list_windows", {{"sessionId", "s"}});
    for (const auto& w : windows) {
      if (w["processId"] == target.pid()) found = w;
    }
    if (found.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(found.is_null()) << windows.dump();
  EXPECT_EQ(found["title"], "Tavio UIA target");
  EXPECT_EQ(found["processName"], "tavio_uia_target");
  EXPECT_EQ(found["isVisible"], true);
  EXPECT_FALSE(found.contains("className"));
  EXPECT_GT(found["boundingRect"]["width"].get<int>(), 300);
  for (const auto& w : windows) {
    EXPECT_NE(w["processId"], ::getpid()) << w.dump();
    EXPECT_NE(w["handle"], own.id());
  }

  const std::uint64_t handle = found["handle"];
  // The target runs without the accessibility bridge: no find in it could succeed.
  EXPECT_EQ(app_->call("check_window_capability", {{"sessionId", "s"}, {"windowHandle", handle}}).text,
            fmt::format(R"({{"canInteract":false,"accessibilityGranted":false,)"
                        R"("currentProcessElevated":false,"targetProcessElevated":false,)"
                        R"("targetPid":{},"reason":"ACCESSIBILITY_NOT_GRANTED"}})",
                        target.pid()));
  auto own_capability = ok("check_window_capability", {{"sessionId", "s"}, {"windowHandle", own.id()}});
  EXPECT_EQ(own_capability["reason"], "WINDOW_NOT_FOUND");

  EXPECT_EQ(app_->call("focus_window", {{"sessionId", "s"}, {"windowHandle", handle}}).text, "null");
  auto closed = app_->call("focus_window", {{"sessionId", "s"}, {"windowHandle", 0x7FFFFFF}});
  EXPECT_FALSE(closed.ok);
  EXPECT_TRUE(closed.text.find("RPA_PLATFORM_ERROR") != std::string::npos) << closed.text;
}

}  // namespace
}  // namespace tavio::rpa
