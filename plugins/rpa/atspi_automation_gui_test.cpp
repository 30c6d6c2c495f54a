// Element search and actions on the real desktop: the accessibility tree over AT-SPI (on the
// test services' accessibility bus) of the GTK target program, with XTest input and XGetImage
// capture for the fall-backs and the batch.

#include <dlfcn.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/atspi/atspi_worker.h"
#include "plugins/rpa/lib/plugin_test_app.h"
#include "testing/eventually.h"
#include "testing/running_program.h"
#include "testing/temp_dir.h"
#include "testing/uia_target_process.h"

namespace {
// Every display connection this process opens, counted on its way to Xlib.
std::atomic<int> displays_opened{0};
}  // namespace

struct _XDisplay;
extern "C" _XDisplay* XOpenDisplay(const char* name) {
  using Open = _XDisplay* (*)(const char*);
  static const auto xlib = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
  displays_opened.fetch_add(1);
  return xlib(name);
}

namespace tavio::rpa {
namespace {

using nlohmann::json;

class AtspiAutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "no DISPLAY (run under scripts/services.sh)";
    app_ = std::make_unique<test::PluginTestApp>(platform::uia::make_uia_platform(worker_));
    ASSERT_EQ(app_->call("create_session", {{"sessionId", "s"}}).text, "null");
    testing::UiaTargetProcess::Options options;
    options.accessible = true;
    target_ = std::make_unique<testing::UiaTargetProcess>(options);
    ASSERT_TRUE(target_->wait_ready());
    window_ = window_of(target_->pid());
    ASSERT_NE(window_, 0u) << "the target's window is not listed";
  }
  json ok(std::string_view command, json args) {
    args["sessionId"] = "s";
    auto answer = app_->call(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
    return answer.ok ? json::parse(answer.text) : json();
  }
  std::uint64_t window_of(pid_t pid) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      for (const auto& w : ok("list_windows", json::object())) {
        if (w["processId"] == pid) return w["handle"].get<std::uint64_t>();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }
  // The target registers with the accessibility bus shortly after it shows its window.
  json find(json selector) {
    return ok("find_element", {{"selector", std::move(selector)},
                               {"options", {{"windowHandle", window_}, {"timeoutMs", 10000}}}});
  }
  std::string last_lines() const {
    const auto lines = target_->lines();
    const auto from = lines.size() > 12 ? lines.size() - 12 : 0;
    return fmt::format("{}", fmt::join(lines.begin() + long(from), lines.end(), " | "));
  }

  std::shared_ptr<platform::atspi::AtspiWorker> worker_ =
      std::make_shared<platform::atspi::AtspiWorker>();
  std::unique_ptr<test::PluginTestApp> app_;
  std::unique_ptr<testing::UiaTargetProcess> target_;
  std::uint64_t window_ = 0;
};

TEST_F(AtspiAutomationTest, AButtonFoundByRoleAndNameIsInvoked) {
  auto found = find({{"role", "button"}, {"name", "OK"}});
  ASSERT_TRUE(found.contains("handle")) << found.dump();
  EXPECT_EQ(found["info"]["role"], "button");
  EXPECT_EQ(found["info"]["name"], "OK");
  auto place = target_->place("ok");
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(
      found["info"]["boundingRect"],
      json({{"x", place->x}, {"y", place->y}, {"width", place->width}, {"height", place->height}}));
  ok("element_click", {{"elementHandle", found["handle"]}});
  EXPECT_TRUE(target_->wait_line("clicked OK")) << last_lines();

  // Roles of the other parts, and a search limited to the window finds nothing outside it.
  auto all = ok("find_all_elements",
                {{"selector", {{"role", "button"}}}, {"options", {{"windowHandle", window_}}}});
  std::vector<std::string> names;
  for (const auto& e : all) names.push_back(e["info"]["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"OK", "Cancel"}));
}

TEST_F(AtspiAutomationTest, ATextEntryGetsItsValueAndTypedText) {
  auto entry = find({{"role", "textField"}});
  ASSERT_TRUE(entry.contains("handle")) << entry.dump();
  ok("element_set_value", {{"elementHandle", entry["handle"]}, {"value", "Hello"}});
  EXPECT_TRUE(target_->wait_line("entry Hello")) << last_lines();
  // The entry holds the keyboard focus already: it is not asked again (which would select its
  // text), and the typing goes in at its caret, which a new value leaves at the start.
  ok("element_type", {{"elementHandle", entry["handle"]}, {"text", "there "}});
  EXPECT_TRUE(target_->wait_line("entry there Hello")) << last_lines();
}

TEST_F(AtspiAutomationTest, ABatchClicksTypesAndAnswersItsFinalScreenshot) {
  auto entry = target_->place("entry");
  ASSERT_TRUE(entry.has_value());
  auto result =
      ok("execute_batch",
         {{"actions",
           {{{"action_type", "click"}, {"x", entry->centre_x()}, {"y", entry->centre_y()}},
            {{"action_type", "type"}, {"text", "batch 7"}},
            {{"action_type", "screenshot"}}}}});
  EXPECT_EQ(result["results"].dump(), R"([{"success":true},{"success":true},{"success":true}])");
  ASSERT_TRUE(result.contains("screenshot"));
  EXPECT_GT(result["screenshot"]["width"].get<int>(), 0);
  EXPECT_FALSE(result["screenshot"]["base64Png"].get<std::string>().empty());
  EXPECT_TRUE(target_->wait_line("entry batch 7")) << last_lines();
}

// Display connections a call opens.
template <typename Call>
int displays_opened_by(Call call) {
  const int before = displays_opened.load();
  call();
  return displays_opened.load() - before;
}

// GTK 4 answers window-relative rectangles, so every match's rectangle needs its window's place;
// a search asks the display for all of them on one connection, however many windows and
// matches there are.
TEST_F(AtspiAutomationTest, ASearchOpensOneDisplayConnection) {
  const json in_window = {{"windowHandle", window_}, {"timeoutMs", 10000}};
  ok("find_element", {{"selector", {{"role", "button"}, {"name", "OK"}}}, {"options", in_window}});
  EXPECT_EQ(displays_opened_by([&] {
              ok("find_element",
                 {{"selector", {{"role", "button"}, {"name", "OK"}}}, {"options", in_window}});
            }),
            1);
  EXPECT_EQ(displays_opened_by([&] {
              auto all = ok("find_all_elements",
                            {{"selector", {{"role", "button"}}}, {"options", in_window}});
              EXPECT_EQ(all.size(), 2u) << all.dump();
            }),
            1);

  if (::access("/usr/bin/gnome-text-editor", X_OK) != 0) {
    GTEST_SKIP() << "gnome-text-editor is not installed (scripts/packages.txt)";
  }
  // Two GTK 4 windows, of two processes.
  tavio::testing::TempDir home{"tavio-gtk4-windows"};
  const std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home.path().string()},
      {"XDG_CONFIG_HOME", (home.path() / "config").string()},
      {"XDG_DATA_HOME", (home.path() / "data").string()},
      {"XDG_CACHE_HOME", (home.path() / "cache").string()},
      {"GSETTINGS_BACKEND", "memory"},
      {"NO_AT_BRIDGE", "0"}};
  std::vector<std::unique_ptr<tavio::testing::RunningProgram>> editors;
  std::vector<std::uint64_t> handles;
  for (const char* file : {"first.txt", "second.txt"}) {
    editors.push_back(std::make_unique<tavio::testing::RunningProgram>(
        "/usr/bin/gnome-text-editor",
        std::vector<std::string>{"--standalone", home.write_file(file, "text\n").string()}, env));
    handles.push_back(window_of(editors.back()->pid()));
    ASSERT_NE(handles.back(), 0u) << "an editor's window is not listed";
  }
  // Whether the search found each editor's window, of its title and inside its frame as the
  // window manager places it (the window's rectangle moved by the window's place on the screen).
  const auto found_in_each_editor = [&](const json& found) {
    const json listed = ok("list_windows", json::object());
    for (std::uint64_t handle : handles) {
      bool inside = false;
      for (const auto& w : listed) {
        if (w["handle"] != handle) continue;
        const auto& frame = w["boundingRect"];
        for (const auto& e : found) {
          if (e["info"]["name"] != w["title"]) continue;
          const auto& r = e["info"]["boundingRect"];
          inside = r["width"].get<int>() > 0 && r["x"] >= frame["x"] && r["y"] >= frame["y"] &&
                   r["x"].get<int>() + r["width"].get<int>() <=
                       frame["x"].get<int>() + frame["width"].get<int>() &&
                   r["y"].get<int>() + r["height"].get<int>() <=
                       frame["y"].get<int>() + frame["height"].get<int>();
        }
      }
      if (!inside) return false;
    }
    return true;
  };
  // A desktop-wide search, once both editors are on the accessibility bus. The time-out lets
  // the one pass walk every application on the bus, however many other tests keep open.
  const json windows = {{"selector", {{"role", "window"}}}, {"options", {{"timeoutMs", 10000}}}};
  json found;
  ASSERT_TRUE(tavio::testing::eventually(
      [&] {
        found = ok("find_all_elements", windows);
        return found_in_each_editor(found);
      },
      std::chrono::seconds(15), std::chrono::milliseconds(200)))
      << found.dump();
  // Each search opens one connection. On a machine busy enough that an editor's call takes
  // its whole bound, the search gives that editor up, as it gives up a hung one: a later search
  // finds it again, on one connection of its own.
  const auto found_by_one_of_a_few_searches = [&] {
    for (int search = 0; search < 5; ++search) {
      EXPECT_EQ(displays_opened_by([&] { found = ok("find_all_elements", windows); }), 1)
          << found.dump();
      if (found_in_each_editor(found)) return true;
    }
    return false;
  };
  EXPECT_TRUE(found_by_one_of_a_few_searches()) << found.dump();

  // Nothing is kept from one search to the next: a window moved since is found where it is now.
  if (::access("/usr/bin/xdotool", X_OK) != 0) {
    GTEST_SKIP() << "xdotool is not installed (scripts/packages.txt)";
  }
  const auto left_of = [&](std::uint64_t handle) -> std::optional<int> {
    for (const auto& w : ok("list_windows", json::object())) {
      if (w["handle"] == handle) return w["boundingRect"]["x"].get<int>();
    }
    return std::nullopt;
  };
  const auto was = left_of(handles.front());
  ASSERT_TRUE(was.has_value());
  const int to = *was < 300 ? 400 : 40;
  tavio::testing::RunningProgram move(
      "/usr/bin/xdotool",
      {"windowmove", std::to_string(handles.front()), std::to_string(to), "60"});
  ASSERT_EQ(move.wait_exit(std::chrono::seconds(10)), 0) << move.errors();
  ASSERT_TRUE(tavio::testing::eventually(
      [&] {
        const auto now = left_of(handles.front());
        return now && std::abs(*now - to) < 40;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(100)));
  EXPECT_TRUE(found_by_one_of_a_few_searches()) << found.dump();
}

}  // namespace
}  // namespace tavio::rpa
