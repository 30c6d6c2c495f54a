// The screen capture and window commands on the simulated platform.

#include <gtest/gtest.h>

#include "base/png_codec.h"
#include "platform/uia/sim/sim_screen.h"
#include "plugins/rpa/lib/plugin_test_app.h"
#include "plugins/rpa/platform/capability_checker.h"
#include "plugins/rpa/platform/lanczos.h"
#include "plugins/rpa/platform/screen_backend.h"
#include "plugins/rpa/types/records_json.h"
#include "shell/ipc_message.h"
#include "testing/log_capture.h"

namespace tavio::rpa {
namespace {

using nlohmann::json;
using platform::uia::Elevation;
using platform::uia::sim::SimMonitorSpec;
using platform::uia::sim::SimWindow;
using test::invalid;
using test::kSessionNotFound;

SimMonitorSpec monitor(std::optional<bool> primary, std::optional<std::uint32_t> width,
                       std::optional<std::uint32_t> height, float scale = 1.0f) {
  SimMonitorSpec spec;
  spec.primary = primary;
  spec.width = width;
  spec.height = height;
  spec.scale_factor = scale;
  return spec;
}

SimWindow window(platform::uia::WindowHandle handle, std::optional<std::uint32_t> pid) {
  SimWindow w;
  w.handle = handle;
  w.process_id = pid;
  return w;
}

class ScreenWindowCommandTest : public ::testing::Test {
 protected:
  ScreenWindowCommandTest() {
    EXPECT_EQ(app_.call("create_session", {{"sessionId", "s"}}).text, "null");
  }
  json ok(std::string_view command, json args) {
    auto answer = app_.call(command, std::move(args));
    EXPECT_TRUE(answer.ok) << answer.text;
    return json::parse(answer.text);
  }
  static image::RgbaImage decoded(const json& shot) {
    auto bytes = shell::base64_decode(shot["base64Png"].get<std::string>());
    EXPECT_TRUE(bytes.has_value());
    auto image = image::decode_png(*bytes, 10000);
    EXPECT_TRUE(image.has_value()) << image.error();
    return *image;
  }
  static std::array<std::uint8_t, 4> pixel(const image::RgbaImage& image, std::uint32_t x,
                                           std::uint32_t y) {
    const auto* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

  test::PluginTestApp app_;
};

TEST_F(ScreenWindowCommandTest, ZoomCutsAndClipsAFreshCapture) {
  struct Case {
    std::uint32_t x0, y0, x1, y1;
    std::string error;  // empty: succeeds
    std::uint32_t width = 0, height = 0;
  };
  const std::vector<Case> cases = {
      {5, 5, 5, 9, "zoom region must have x1 > x0 and y1 > y0"},
      {5, 9, 9, 9, "zoom region must have x1 > x0 and y1 > y0"},
      {9, 0, 5, 9, "zoom region must have x1 > x0 and y1 > y0"},
      {1920, 0, 1921, 1, "zoom region starts outside the screenshot"},
      {0, 1080, 1, 1081, "zoom region starts outside the screenshot"},
      {0, 0, 1, 1, "", 1, 1},
      {1919, 0, 5000, 2, "", 1, 2},
      {100, 200, 4294967295u, 4294967295u, "", 1820, 880},
      {0, 0, 4294967295u, 4294967295u, "", 1920, 1080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {} {}", c.x0, c.y0, c.x1, c.y1));
    const int captures = app_.sim.screen->captures();
    auto answer = app_.call("zoom", {{"sessionId", "s"}, {"x0", c.x0}, {"y0", c.y0},
                                     {"x1", c.x1}, {"y1", c.y1}});
    if (!c.error.empty()) {
      EXPECT_EQ(answer.text, invalid(c.error));
      // Corners out of order are refused before anything is captured.
      if (c.error.starts_with("zoom region must")) {
        EXPECT_EQ(app_.sim.screen->captures(), captures);
      }
      continue;
    }
    auto shot = json::parse(answer.text);
    EXPECT_EQ(shot["width"], c.width);
    EXPECT_EQ(shot["height"], c.height);
    auto image = decoded(shot);
    ASSERT_EQ(image.width, c.width);
    // The cut-out is the screen's pixels one to one, from its own corner.
    EXPECT_EQ(pixel(image, 0, 0), platform::uia::sim::sim_pixel(c.x0, c.y0));
    EXPECT_EQ(pixel(image, c.width - 1, c.height - 1),
              platform::uia::sim::sim_pixel(c.x0 + c.width - 1, c.y0 + c.height - 1));
  }
  for (auto bad : {json(-1), json(10.5), json(5.0), json(4294967296LL)}) {
    auto answer = app_.call("zoom", {{"sessionId", "s"}, {"x0", bad}, {"y0", 0}, {"x1", 1},
                                     {"y1", 1}});
    EXPECT_TRUE(answer.text.starts_with("\"invalid args `x0`")) << answer.text;
  }
}

TEST_F(ScreenWindowCommandTest, ScreenshotAndCapabilitiesOfThePrimaryMonitor) {
  app_.sim.screen->set_monitors(
      {monitor(false, 640, 480), monitor(true, 800, 600, 100.0f / 96.0f)});
  auto shot = ok("screenshot", {{"sessionId", "s"}});
  EXPECT_EQ(shot["width"], 800);
  EXPECT_EQ(shot["height"], 600);
  // The 32-bit factor is widened, not recomputed.
  EXPECT_EQ(app_.call("get_capabilities").text,
            R"({"platformSystem":"win32","screenWidth":800,"screenHeight":600,)"
            R"("scaleFactor":1.0416666269302368})");
  auto image = decoded(shot);
  EXPECT_EQ(pixel(image, 300, 200), platform::uia::sim::sim_pixel(300, 200));

  // None primary: the first; a capture at another size is brought to the reported one.
  auto resized = monitor(false, 64, 48);
  resized.capture_size = std::pair{128u, 96u};
  app_.sim.screen->set_monitors({resized, monitor(false, 1920, 1080)});
  shot = ok("screenshot", {{"sessionId", "s"}});
  EXPECT_EQ(shot["width"], 64);
  EXPECT_EQ(decoded(shot).height, 48u);
  // get_capabilities needs no session.
  EXPECT_EQ(app_.call("destroy_session", {{"sessionId", "s"}}).text, "null");
  EXPECT_EQ(app_.call("get_capabilities").text,
            R"({"platformSystem":"win32","screenWidth":64,"screenHeight":48,"scaleFactor":1.0})");
}

TEST_F(ScreenWindowCommandTest, CaptureFailuresAndTheirLogLines) {
  testing::LogCapture logs;
  auto faulty = monitor(true, 1920, 1080);
  faulty.capture_fault = "device lost";
  app_.sim.screen->set_monitors({faulty});
  EXPECT_EQ(app_.call("screenshot", {{"sessionId", "s"}}).text,
            test::platform_error("sim capture failed: device lost"));
  auto lines = test::trace_lines(logs);
  EXPECT_EQ(lines, (std::vector<std::string>{"screenshot: enter", "screenshot: capturing",
                                             "screenshot: capture done success=false",
                                             "screenshot: exit"}));
  logs.clear();
  EXPECT_EQ(app_.call("screenshot", {{"sessionId", "x"}}).text, kSessionNotFound);
  EXPECT_TRUE(logs.contains("screenshot: enter"));
  EXPECT_FALSE(logs.contains("screenshot: capturing"));

  app_.sim.screen->set_monitors({});
  EXPECT_EQ(app_.call("get_capabilities").text, test::platform_error("sim found no monitors"));
  EXPECT_EQ(app_.call("zoom", {{"sessionId", "s"}, {"x0", 0}, {"y0", 0}, {"x1", 1}, {"y1", 1}}).text,
            test::platform_error("sim found no monitors"));
  app_.sim.screen->set_monitors({monitor(std::nullopt, 1920, 1080)});
  EXPECT_EQ(app_.call("get_capabilities").text,
            test::platform_error("sim is-primary failed: is-primary query failed"));
  app_.sim.screen->set_monitors({monitor(true, 1920, std::nullopt)});
  EXPECT_EQ(app_.call("get_capabilities").text,
            test::platform_error("sim height failed: height query failed"));
  app_.sim.screen->fail_listing("no server");
  EXPECT_EQ(app_.call("get_capabilities").text,
            test::platform_error("sim monitor list failed: no server"));
}

TEST_F(ScreenWindowCommandTest, ListWindowsSkipsWhatCannotBeReadAndNeverNamesTheClass) {
  auto& windows = *app_.sim.windows;
  auto notes = window(11, 100);
  notes.title = "Notes";
  notes.bounds = platform::uia::Rect{10, 20, 110, 220};
  auto untitled = window(12, 200);
  untitled.title = std::nullopt;
  untitled.minimized = true;
  auto unplaced = window(13, 300);
  unplaced.bounds = std::nullopt;
  auto state_unknown = window(15, 100);
  state_unknown.minimized = std::nullopt;
  for (const auto& w : {notes, untitled, unplaced, window(14, std::nullopt), state_unknown}) {
    windows.add(w);
  }
  windows.set_application_name(100, "Notes App");
  testing::LogCapture logs;
  EXPECT_EQ(app_.call("list_windows", {{"sessionId", "s"}}).text,
            R"([{"handle":11,"title":"Notes","processId":100,"processName":"Notes App",)"
            R"("isVisible":true,"boundingRect":{"x":10,"y":20,"width":100,"height":200}},)"
            R"({"handle":12,"title":"","processId":200,"isVisible":false,)"
            R"("boundingRect":{"x":0,"y":0,"width":800,"height":600}},)"
            R"({"handle":15,"title":"","processId":100,"processName":"Notes App",)"
            R"("isVisible":true,"boundingRect":{"x":0,"y":0,"width":800,"height":600}}])");
  EXPECT_TRUE(logs.contains("skipping window (handle 13): x failed: frame bounds of window 13 "
                            "cannot be read"));
  EXPECT_TRUE(logs.contains("skipping window (handle 14): pid failed: process id of window 14 "
                            "cannot be read"));
  windows.fail_listing("no window manager");
  EXPECT_EQ(app_.call("list_windows", {{"sessionId", "s"}}).text,
            test::platform_error("sim window enumeration failed: no window manager"));
}

TEST_F(ScreenWindowCommandTest, FocusReportsAFailureInsteadOfPretending) {
  auto refusing = window(22, 1000);
  refusing.refuses_focus = true;
  app_.sim.windows->add(window(21, 1000));
  app_.sim.windows->add(refusing);
  EXPECT_EQ(app_.call("focus_window", {{"sessionId", "s"}, {"windowHandle", 21}}).text, "null");
  EXPECT_EQ(app_.sim.windows->focused(), 21u);
  testing::LogCapture logs;
  EXPECT_EQ(app_.call("focus_window", {{"sessionId", "s"}, {"windowHandle", 22}}).text,
            test::platform_error(
                "could not bring window 22 to the front: window 22 cannot be brought to the front"));
  EXPECT_TRUE(logs.contains("SetForegroundWindow returned FALSE for handle 22 (foreground-lock "
                            "or invalid handle)"));
  EXPECT_EQ(app_.sim.windows->focused(), 21u);
  for (const char* command : {"focus_window", "check_window_capability"}) {
    EXPECT_EQ(app_.call(command, {{"sessionId", "s"}, {"windowHandle", 0}}).text,
              invalid("window handle must not be 0"));
    EXPECT_EQ(app_.call(command, {{"sessionId", "x"}, {"windowHandle", 0}}).text,
              kSessionNotFound);
  }
}

TEST(WindowCapability, DecisionTable) {
  struct Case {
    Elevation own, target;
    std::string json;
  };
  const std::string allowed_plain =
      R"({"canInteract":true,"accessibilityGranted":true,"currentProcessElevated":false,)"
      R"("targetProcessElevated":false,"targetPid":7})";
  const std::string refused_plain =
      R"({"canInteract":false,"accessibilityGranted":true,"currentProcessElevated":false,)"
      R"("targetProcessElevated":true,"targetPid":7,"reason":"ELEVATION_MISMATCH"})";
  const std::vector<Case> cases = {
      {Elevation::elevated, Elevation::elevated,
       R"({"canInteract":true,"accessibilityGranted":true,"currentProcessElevated":true,)"
       R"("targetProcessElevated":true,"targetPid":7})"},
      {Elevation::elevated, Elevation::not_elevated,
       R"({"canInteract":true,"accessibilityGranted":true,"currentProcessElevated":true,)"
       R"("targetProcessElevated":false,"targetPid":7})"},
      {Elevation::elevated, Elevation::undetermined,
       R"({"canInteract":true,"accessibilityGranted":true,"currentProcessElevated":true,)"
       R"("targetProcessElevated":true,"targetPid":7})"},
      {Elevation::elevated, Elevation::access_denied,
       R"({"canInteract":false,"accessibilityGranted":true,"currentProcessElevated":true,)"
       R"("targetProcessElevated":true,"targetPid":7,"reason":"ELEVATION_MISMATCH"})"},
      {Elevation::not_elevated, Elevation::elevated, refused_plain},
      {Elevation::not_elevated, Elevation::not_elevated, allowed_plain},
      {Elevation::not_elevated, Elevation::undetermined, allowed_plain},
      {Elevation::not_elevated, Elevation::access_denied, refused_plain},
      {Elevation::undetermined, Elevation::elevated, refused_plain},
      {Elevation::undetermined, Elevation::not_elevated, allowed_plain},
      {Elevation::undetermined, Elevation::undetermined, allowed_plain},
      {Elevation::undetermined, Elevation::access_denied, refused_plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", static_cast<int>(c.own), static_cast<int>(c.target)));
    EXPECT_EQ(serialize(decide_capability(c.own, c.target, 7)).dump(), c.json);
  }
}

TEST_F(ScreenWindowCommandTest, CapabilityOfListedAndUnlistedWindows) {
  app_.sim.windows->add(window(31, 900));
  app_.sim.windows->add(window(32, 901));
  app_.sim.windows->set_elevation(901, Elevation::elevated);
  app_.sim.windows->set_own_elevation(Elevation::elevated);
  const std::string not_found =
      R"({"canInteract":false,"accessibilityGranted":true,"currentProcessElevated":false,)"
      R"("targetProcessElevated":false,"targetPid":0,"reason":"WINDOW_NOT_FOUND"})";
  auto check = [&](std::uint64_t handle) {
    return app_.call("check_window_capability", {{"sessionId", "s"}, {"windowHandle", handle}}).text;
  };
  EXPECT_EQ(check(33), not_found);
  // Only the low 32 bits name a window; a wider handle is not looked up at all.
  app_.sim.windows->fail_listing("would fail if listed");
  EXPECT_EQ(check(4294967296ull + 31), not_found);
  EXPECT_EQ(check(31), test::platform_error("sim window enumeration failed: would fail if listed"));
  EXPECT_EQ(check(32),
            R"({"canInteract":true,"accessibilityGranted":true,"currentProcessElevated":true,)"
            R"("targetProcessElevated":true,"targetPid":901})");
  // Its process keeps nothing in the accessibility tree (a terminal): every find there fails.
  app_.sim.accessibility->set_off_tree(901);
  EXPECT_EQ(check(32),
            R"({"canInteract":false,"accessibilityGranted":false,"currentProcessElevated":true,)"
            R"("targetProcessElevated":true,"targetPid":901,"reason":"ACCESSIBILITY_NOT_GRANTED"})");
}

TEST(LanczosResize, KeepsFlatColourAndSize) {
  image::RgbaImage flat{10, 6, {}};
  for (int i = 0; i < 60; ++i) flat.pixels.insert(flat.pixels.end(), {200, 100, 50, 255});
  image::RgbaImage out = lanczos3_resize(flat, 4, 3);
  ASSERT_EQ(out.pixels.size(), 4u * 3 * 4);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    EXPECT_EQ(out.pixels[i], 200);
    EXPECT_EQ(out.pixels[i + 1], 100);
    EXPECT_EQ(out.pixels[i + 2], 50);
    EXPECT_EQ(out.pixels[i + 3], 255);
  }
}

}  // namespace
}  // namespace tavio::rpa
