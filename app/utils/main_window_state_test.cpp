// The main window's geometry: the file form, the restore table on scripted monitors, and the
// saves that follow moves, resizes and closing (on virtual time).

#include "app/utils/main_window_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/utils/headless_test_app.h"
#include "app/utils/window_state.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"

namespace tavio::app {
namespace {

using shell::PhysicalPosition;
using shell::PhysicalSize;
using namespace std::chrono_literals;

void write_state_file(const std::string& text) {
  auto path = window_state_path();
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::optional<WindowState> saved_state() {
  std::ifstream in(window_state_path(), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_window_state(text);
}

TEST(WindowStateFile, WrittenFormIsPrettyWithKeysInOrder) {
  WindowState s{1024.5, 700, 1.25, false, 10, -20};
  EXPECT_EQ(serialize_window_state(s),
            "{\n  \"width\": 1024.5,\n  \"height\": 700.0,\n  \"scale_factor\": 1.25,\n"
            "  \"is_maximized\": false,\n  \"x\": 10.0,\n  \"y\": -20.0\n}");
  EXPECT_EQ(parse_window_state(serialize_window_state(s)), s);
}

TEST(WindowStateFile, ReadingTable) {
  const std::string base =
      R"("width": 900, "height": 700, "scale_factor": 1, "is_maximized": false)";
  struct Case {
    std::string text;
    bool valid;
    std::optional<double> x;
  };
  const std::vector<Case> cases = {
      {"{" + base + R"(, "x": 5, "y": 6})", true, 5},
      {"  {" + base + "}  \n", true, std::nullopt},
      {"{" + base + R"(, "x": null, "y": 6, "extra": [1]})", true, std::nullopt},
      {R"({"y": 6, "x": 5, "is_maximized": false, "scale_factor": 1, "height": 700, "width": 900})",
       true, 5},
      {"{" + base + "} x", false, {}},
      {"{" + base + R"(, "width": 1})", false, {}},
      {R"({"width": 900, "height": 700, "scale_factor": 1})", false, {}},
      {R"({"width": "900", "height": 700, "scale_factor": 1, "is_maximized": false})", false, {}},
      {"{" + base + R"(, "x": "5"})", false, {}},
      {"[1]", false, {}},
      {"{", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    auto state = parse_window_state(c.text);
    ASSERT_EQ(state.has_value(), c.valid) << c.text;
    if (state) {
      EXPECT_EQ(state->width, 900);
      EXPECT_EQ(state->x, c.x) << c.text;
    }
  }
}

TEST(WindowStateFile, LivesUnderTheLocalDataFolder) {
  testing::TempHome home;
  EXPECT_EQ(window_state_path(), home.data_home() / "Tavio_data" / "window_state.json");
}

TEST(WindowStateFile, SaveCreatesTheFolderAndLeavesNoTemporaryFile) {
  testing::TempHome home;
  save_window_state(WindowState{640, 480, 1, false, 1, 2});
  EXPECT_EQ(saved_state(), (WindowState{640, 480, 1, false, 1, 2}));
  save_window_state(WindowState{900, 700, 2, true, 3, 4});
  EXPECT_EQ(saved_state(), (WindowState{900, 700, 2, true, 3, 4}));
  int entries = 0;
  for ([[maybe_unused]] auto& e :
       std::filesystem::directory_iterator(home.data_home() / "Tavio_data"))
    ++entries;
  EXPECT_EQ(entries, 1);
  const auto perms =
      std::filesystem::status(home.data_home() / "Tavio_data" / "window_state.json").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

struct RestoreCase {
  const char* name;
  std::optional<std::string> file;
  std::vector<shell::Monitor> monitors;
  bool maximized;
  std::optional<PhysicalSize> size;          // none: as created
  std::optional<PhysicalPosition> position;  // none: as created
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreTable : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(RestoreTable, FitsTheSavedGeometryToTheMonitor) {
  testing::TempHome home;
  const auto& c = GetParam();
  if (c.file) write_state_file(*c.file);
  test::HeadlessApp app(c.monitors);
  const auto created = app.main_state();
  testing::LogCapture logs;
  ASSERT_TRUE(app.handle().run_on_main_thread_sync(
      [&] { restore_window_state(app.handle(), app.main_window()); }));
  app.settle();
  const auto now = app.main_state();
  EXPECT_EQ(now.maximized, c.maximized);
  // Maximised fills the work area of the default monitor.
  const PhysicalSize maximized_size{1920, 1040};
  EXPECT_EQ(now.inner_size, c.maximized ? maximized_size : c.size.value_or(created.inner_size));
  if (!c.maximized) {
    EXPECT_EQ(now.outer_position, c.position.value_or(created.outer_position));
  }
  EXPECT_TRUE(logs.messages_for("app::utils::window").empty());
}

std::string state_json(double w, double h, std::string x, std::string y, bool max = false) {
  return fmt::format(
      R"({{"width": {}, "height": {}, "scale_factor": 1, "is_maximized": {}, "x": {}, "y": {}}})",
      w, h, max ? "true" : "false", x, y);
}

const auto kHiDpi = test::monitor({0, 0}, {3840, 2160}, 2.0);
const auto kSecond = test::monitor({1920, 0}, {1280, 1024});

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreTable,
    ::testing::Values(
        RestoreCase{"NoFile", std::nullopt, {}, true, {}, {}},
        RestoreCase{"InvalidJson", "{\"width\": ", {}, true, {}, {}},
        RestoreCase{"DuplicateKey",
                    R"({"width": 900, "width": 900, "height": 700, "scale_factor": 1,
                        "is_maximized": false})",
                    {},
                    true,
                    {},
                    {}},
        RestoreCase{"TrailingText", state_json(900, 700, "10", "10") + " {}", {}, true, {}, {}},
        RestoreCase{"SavedMaximised", state_json(900, 700, "10", "10", true), {}, true, {}, {}},
        RestoreCase{"PlainRestore",
                    state_json(900, 700, "100", "50"),
                    {},
                    false,
                    PhysicalSize{900, 700},
                    PhysicalPosition{100, 50}},
        RestoreCase{"TooSmallGrowsTo500",
                    state_json(300, 200, "100", "100"),
                    {},
                    false,
                    PhysicalSize{500, 500},
                    PhysicalPosition{100, 100}},
        RestoreCase{"NoPositionKeepsCreatedPlace",
                    state_json(900, 700, "null", "10"),
                    {},
                    false,
                    PhysicalSize{900, 700},
                    std::nullopt},
        RestoreCase{"OffRightEdgePulledBack",
                    state_json(800, 600, "1800", "100"),
                    {},
                    false,
                    PhysicalSize{800, 600},
                    PhysicalPosition{1120, 100}},
        RestoreCase{"NegativePulledToOrigin",
                    state_json(800, 600, "-50", "-70"),
                    {},
                    false,
                    PhysicalSize{800, 600},
                    PhysicalPosition{0, 0}},
        RestoreCase{"LargerThanMonitorSitsAtOrigin",
                    state_json(3000, 600, "400", "100"),
                    {},
                    false,
                    PhysicalSize{1920, 600},
                    PhysicalPosition{0, 100}},
        RestoreCase{"LogicalPixelsOnHiDpi",
                    state_json(1000, 600, "1500", "10"),
                    {kHiDpi},
                    false,
                    PhysicalSize{2000, 1200},
                    PhysicalPosition{1840, 20}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MainWindowState, PositionSavedOnAnotherMonitorIsPulledOntoThisOne) {
  testing::TempHome home;
  write_state_file(state_json(800, 600, "2500", "100"));
  test::HeadlessApp app({test::monitor({0, 0}, {1920, 1080}), kSecond});
  ASSERT_TRUE(app.handle().run_on_main_thread_sync(
      [&] { restore_window_state(app.handle(), app.main_window()); }));
  EXPECT_EQ(app.main_state().outer_position, (PhysicalPosition{1120, 100}));
}

// Moves and resizes on virtual time: throttled saves, the save after the drag settles, and the
// save on close.
class MainWindowSaving : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    write_state_file(state_json(800, 600, "100", "100"));
    ASSERT_TRUE(app.handle().run_on_main_thread_sync(
        [&] { restore_window_state(app.handle(), app.main_window()); }));
    // Restoring moves the window too; let that save pass before the test starts.
    app.settle();
    advance(600ms);
    ASSERT_TRUE(saved_state());
    std::filesystem::remove(window_state_path());
  }
  void move_to(std::int32_t x, std::int32_t y) {
    ASSERT_TRUE(app.backend->user_move("main", {x, y}));
    app.settle();
  }
  void advance(std::chrono::milliseconds by) {
    app.runtime->advance(by);
    app.settle();
  }
  test::HeadlessApp app;
};

TEST_F(MainWindowSaving, MoveSoonAfterASaveIsSavedOnlyOnceTheDragSettles) {
  move_to(200, 150);
  EXPECT_FALSE(saved_state());
  advance(300ms);
  move_to(250, 160);
  advance(400ms);  // 200 ms after the last move
  EXPECT_FALSE(saved_state());
  advance(300ms);
  auto saved = saved_state();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->x, 250);
  EXPECT_EQ(saved->y, 160);
  EXPECT_EQ(saved->width, 800);
  EXPECT_FALSE(saved->is_maximized);
}

TEST_F(MainWindowSaving, MoveAfterTheIntervalIsSavedAtOnceAndTheEndOfTheDragLater) {
  advance(600ms);
  move_to(300, 200);
  ASSERT_TRUE(saved_state());
  EXPECT_EQ(saved_state()->x, 300);
  move_to(310, 210);
  EXPECT_EQ(saved_state()->x, 300);
  ASSERT_TRUE(app.backend->user_resize("main", {1000, 800}));
  app.settle();
  advance(600ms);
  auto saved = saved_state();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->x, 310);
  EXPECT_EQ(saved->width, 1000);
  EXPECT_EQ(saved->height, 800);
}

TEST_F(MainWindowSaving, MinimisedWindowWritesNothing) {
  advance(600ms);
  ASSERT_TRUE(app.main_window().minimize());
  move_to(300, 200);
  advance(600ms);
  EXPECT_FALSE(saved_state());
}

TEST_F(MainWindowSaving, CloseRequestSavesTheLastGeometry) {
  move_to(420, 230);
  EXPECT_FALSE(saved_state());
  ASSERT_TRUE(app.backend->user_close("main"));
  (void)app.run->wait_exit(std::chrono::seconds(5));
  auto saved = saved_state();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->x, 420);
  EXPECT_EQ(saved->y, 230);
}

TEST_F(MainWindowSaving, SavedStateRestoresInTheNextRun) {
  advance(600ms);
  move_to(333, 222);
  test::HeadlessApp next;
  ASSERT_TRUE(next.handle().run_on_main_thread_sync(
      [&] { restore_window_state(next.handle(), next.main_window()); }));
  EXPECT_EQ(next.main_state().outer_position, (PhysicalPosition{333, 222}));
  EXPECT_EQ(next.main_state().inner_size, (PhysicalSize{800, 600}));
}

}  // namespace
}  // namespace tavio::app
