// Element search and actions of the automation plugin through the real program, against
// applications from Debian on the test display (GTK 3 and GTK 4), the result read back through
// the accessibility bus as another assistive technology sees it: rectangles and clicks in screen
// pixels, a search of the whole desktop, the text field that is shown, and a window that closes
// while it is searched.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/desktop_app.h"
#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/running_program.h"
#include "testing/temp_dir.h"
#include "testing/uia_target_process.h"

// Named: the black-box tests build as one unit, and their helpers must not meet.
namespace rpa_desktop_apps {
namespace {

using nlohmann::json;
using tavio::testing::desktop_unavailable;
using tavio::testing::DesktopApp;
using tavio::testing::HeadlessDriver;
using tavio::testing::kPython;
using tavio::testing::reaches_accessibility_bus;
using tavio::testing::RunningProgram;
using tavio::testing::TempDir;
using tavio::testing::UiaTargetProcess;
using namespace std::chrono_literals;

// Every object of the application with the AT-SPI role name, in the order of its tree, as
// [showing, text, focused] read by pyatspi.
constexpr const char* kReadTexts = R"(
import json, sys, pyatspi
pid, role = int(sys.argv[1]), sys.argv[2]
def walk(o, depth):
    if depth > 40: return
    for c in o:
        if c is None: continue
        if c.getRoleName() == role:
            print(json.dumps([c.getState().contains(pyatspi.STATE_SHOWING),
                              c.queryText().getText(0, -1),
                              c.getState().contains(pyatspi.STATE_FOCUSED)]))
        walk(c, depth + 1)
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == pid: walk(app, 0)
)";

struct ObjectText {
  bool showing = false;
  std::string text;
  bool focused = false;
};

std::vector<ObjectText> texts_of(pid_t pid, std::string_view role) {
  RunningProgram reader(kPython, {"-c", kReadTexts, std::to_string(pid), std::string(role)});
  std::vector<ObjectText> out;
  if (reader.wait_exit(20s) != 0) {
    ADD_FAILURE() << "pyatspi failed: " << reader.errors();
    return out;
  }
  std::stringstream lines(reader.output());
  std::string line;
  while (std::getline(lines, line)) {
    const auto pair = json::parse(line);
    out.push_back({pair[0].get<bool>(), pair[1].get<std::string>(), pair[2].get<bool>()});
  }
  return out;
}

// For one row of a table of applications: says why it cannot run here, if it cannot.
bool row_skipped(std::string_view label, std::initializer_list<std::string_view> programs) {
  const auto why = desktop_unavailable(programs);
  if (!why.empty()) std::cout << "[  SKIPPED ] " << label << ": " << why << "\n";
  return !why.empty();
}

json answer_of(HeadlessDriver& tavio, std::string_view command, json args) {
  json answer = tavio.call("plugin:rpa|" + std::string(command), std::move(args), 40s);
  answer.erase("id");
  return answer;
}

struct Window {
  std::uint64_t handle = 0;
  json rect;
};

// The application's window (whose title holds `titled`) as the window list shows it, once it
// is there and on the accessibility bus.
std::optional<Window> window_of(HeadlessDriver& tavio, pid_t pid, std::string_view titled = "") {
  if (!reaches_accessibility_bus(pid)) return std::nullopt;
  std::optional<Window> found;
  tavio::testing::eventually(
      [&] {
        const json windows = answer_of(tavio, "list_windows", {{"sessionId", "a"}});
        for (const auto& w : windows["ok"]) {
          if (w["processId"] == pid &&
              w["title"].get<std::string>().find(titled) != std::string::npos) {
            found = Window{w["handle"].get<std::uint64_t>(), w["boundingRect"]};
          }
        }
        return found.has_value();
      },
      30s, 200ms);
  return found;
}

// Puts the window away from the screen's origin, where window-relative and screen pixels
// would be the same; answers its new place.
std::optional<Window> moved_away(HeadlessDriver& tavio, pid_t pid, const Window& window) {
  RunningProgram move("/usr/bin/xdotool",
                      {"windowmove", std::to_string(window.handle), "600", "300"});
  EXPECT_EQ(move.wait_exit(10s), 0) << move.errors();
  std::optional<Window> now;
  tavio::testing::eventually(
      [&] {
        now = window_of(tavio, pid);
        return now && now->rect["x"].get<int>() >= 500 && now->rect["y"].get<int>() >= 250;
      },
      10s, 200ms);
  return now;
}

bool inside(const json& inner, const json& outer) {
  const int x = inner["x"], y = inner["y"], w = inner["width"], h = inner["height"];
  const int ox = outer["x"], oy = outer["y"], ow = outer["width"], oh = outer["height"];
  return w > 0 && h > 0 && x >= ox && y >= oy && x + w <= ox + ow && y + h <= oy + oh;
}

// Whether one of the application's objects of the role shows a 7 (a calculator's display).
bool shows_seven(pid_t pid, std::string_view role) {
  for (const auto& object : texts_of(pid, role)) {
    if (object.text.find('7') != std::string::npos) return true;
  }
  return false;
}

bool window_titled(HeadlessDriver& tavio, pid_t pid, std::string_view title) {
  const json windows = answer_of(tavio, "list_windows", {{"sessionId", "a"}});
  for (const auto& w : windows["ok"]) {
    if (w["processId"] == pid && w["title"].get<std::string>().starts_with(title)) return true;
  }
  return false;
}

// A search of the command's kind limited to the window.
json search_in(HeadlessDriver& tavio, const Window& window, std::string_view command, json selector,
               int timeout_ms) {
  return answer_of(tavio, command,
                   {{"sessionId", "a"},
                    {"selector", std::move(selector)},
                    {"options", {{"windowHandle", window.handle}, {"timeoutMs", timeout_ms}}}});
}

json set_value(HeadlessDriver& tavio, const json& handle, std::string_view value) {
  return answer_of(tavio, "element_set_value",
                   {{"sessionId", "a"}, {"elementHandle", handle}, {"value", value}});
}

// The editor's two text views once one of them holds `text`, or as last seen when none did
// within 10 s.
std::vector<ObjectText> two_views_once_one_holds(pid_t pid, std::string_view text) {
  std::vector<ObjectText> views;
  tavio::testing::eventually(
      [&] {
        views = texts_of(pid, "text");
        return views.size() == 2 && (views[0].text == text || views[1].text == text);
      },
      10s, 300ms);
  return views;
}

TEST(RpaDesktopApps, RectanglesAndClicksAreInScreenPixelsInEveryToolkit) {
  TempDir profile;
  struct Case {
    const char* label;
    const char* program;
    std::vector<std::string> args;
    json selector;
    // The element's own click, or the pointer at the middle of its rectangle.
    bool element_click;
    std::function<bool(HeadlessDriver&, pid_t)> landed;
  };
  const std::vector<Case> cases = {
      // The label has no action of its own: the click goes to the middle of its rectangle.
      {"GTK 4",
       "gnome-calculator",
       {},
       {{"name", "7"}},
       true,
       [](HeadlessDriver&, pid_t pid) { return shows_seven(pid, "text"); }},
      {"GTK 3",
       "galculator",
       {},
       {{"role", "button"}, {"name", "7"}},
       false,
       [](HeadlessDriver&, pid_t pid) { return shows_seven(pid, "text"); }},
      {"Chromium",
       "chromium",
       {"--no-sandbox", "--no-first-run", "--disable-gpu", "--force-renderer-accessibility",
        "--user-data-dir=" + profile.path().string(),
        "data:text/html,<title>waiting</title>"
        "<button onclick=\"document.title='pressed'\">Press here</button>"},
       {{"role", "button"}, {"name", "Press here"}},
       false,
       [](HeadlessDriver& tavio, pid_t pid) { return window_titled(tavio, pid, "pressed"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (row_skipped(c.label, {c.program, "xdotool"})) continue;
    DesktopApp app(c.program, c.args);
    HeadlessDriver tavio;
    ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
    auto window = window_of(tavio, app.pid());
    ASSERT_TRUE(window.has_value());
    window = moved_away(tavio, app.pid(), *window);
    ASSERT_TRUE(window.has_value());

    auto found = answer_of(tavio, "find_element",
                           {{"sessionId", "a"},
                            {"selector", c.selector},
                            {"options", {{"windowHandle", window->handle}, {"timeoutMs", 20000}}}});
    ASSERT_TRUE(found.contains("ok")) << found.dump();
    const json rect = found["ok"]["info"]["boundingRect"];
    EXPECT_TRUE(inside(rect, window->rect)) << found.dump() << " in " << window->rect.dump();
    const json clicked =
        c.element_click ? answer_of(tavio, "element_click",
                                    {{"sessionId", "a"}, {"elementHandle", found["ok"]["handle"]}})
                        : answer_of(tavio, "click",
                                    {{"sessionId", "a"},
                                     {"x", rect["x"].get<int>() + rect["width"].get<int>() / 2},
                                     {"y", rect["y"].get<int>() + rect["height"].get<int>() / 2}});
    EXPECT_EQ(clicked, json({{"ok", nullptr}}));
    EXPECT_TRUE(tavio::testing::eventually([&] { return c.landed(tavio, app.pid()); }, 10s, 300ms))
        << "the click did not land on the element";
    EXPECT_EQ(tavio.finish().exit_code, 0);
  }
}

TEST(RpaDesktopApps, ASearchWithoutAWindowCoversEveryApplication) {
  if (auto why = desktop_unavailable({"galculator", "mousepad"}); !why.empty()) GTEST_SKIP() << why;
  // Started first, the calculator is not the last application on the bus.
  DesktopApp calculator("galculator", {});
  HeadlessDriver tavio;
  ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(window_of(tavio, calculator.pid()).has_value());
  TempDir files;
  const std::string unique = "desktop-wide-" + std::to_string(::getpid()) + ".txt";
  const auto note = files.write_file(unique, "a note\n");
  DesktopApp editor("mousepad", {"--disable-server", note.string()});
  auto window = window_of(tavio, editor.pid());
  ASSERT_TRUE(window.has_value());

  auto found =
      answer_of(tavio, "find_element",
                {{"sessionId", "a"},
                 {"selector", {{"role", "window"}, {"name", unique}, {"matchMode", "contains"}}},
                 {"options", {{"timeoutMs", 15000}}}});
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  EXPECT_NE(found["ok"]["info"]["name"].get<std::string>().find(unique), std::string::npos);
  EXPECT_EQ(found["ok"]["info"]["boundingRect"], window->rect);
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

TEST(RpaDesktopApps, ASingleTextFieldIsTheOneShownNotABackgroundTabs) {
  if (auto why = desktop_unavailable({"mousepad"}); !why.empty()) GTEST_SKIP() << why;
  TempDir files;
  const auto first = files.write_file("first.txt", "first tab\n");
  const auto second = files.write_file("second.txt", "second tab\n");
  // The second file's tab is in front; the first one's text view is hidden behind it.
  DesktopApp editor("mousepad", {"--disable-server", first.string(), second.string()});
  HeadlessDriver tavio;
  ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  auto window = window_of(tavio, editor.pid());
  ASSERT_TRUE(window.has_value());
  // Both tabs' text views, in the order of the tree.
  ASSERT_TRUE(tavio::testing::eventually([&] { return texts_of(editor.pid(), "text").size() == 2; },
                                         20s, 300ms));

  auto all = search_in(tavio, *window, "find_all_elements", {{"role", "textField"}}, 15000);
  ASSERT_EQ(all["ok"].size(), 2u) << all.dump();
  auto field = search_in(tavio, *window, "find_element", {{"role", "textField"}}, 15000);
  ASSERT_TRUE(field.contains("ok")) << field.dump();
  EXPECT_EQ(field["ok"]["info"]["boundingRect"], all["ok"][1]["info"]["boundingRect"]);
  EXPECT_TRUE(inside(field["ok"]["info"]["boundingRect"], window->rect)) << field.dump();
  EXPECT_EQ(set_value(tavio, field["ok"]["handle"], "set by tavio"), json({{"ok", nullptr}}));
  const auto views = two_views_once_one_holds(editor.pid(), "set by tavio");
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[1].text, "set by tavio");
  EXPECT_TRUE(views[1].showing);
  EXPECT_FALSE(views[0].showing);
  EXPECT_EQ(views[0].text, "first tab\n");
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

TEST(RpaDesktopApps, AWindowThatClosesDuringAFindAnswersAtOnce) {
  TempDir files;
  const auto first = files.write_file("first.txt", "first\n");
  const auto second = files.write_file("second.txt", "second\n");
  struct Case {
    const char* label;
    const char* program;
    std::vector<std::string> args;
    const char* title;  // of the window searched and closed
    std::function<void(DesktopApp&, std::uint64_t window)> close;
  };
  const std::vector<Case> cases = {
      {"the application ends",
       "galculator",
       {},
       "galculator",
       [](DesktopApp& app, std::uint64_t) { app.terminate(); }},
      {"one of the application's two windows closes",
       "mousepad",
       {"--disable-server", "--opening-mode=window", first.string(), second.string()},
       "second.txt",
       [](DesktopApp&, std::uint64_t window) {
         RunningProgram close("/usr/bin/xdotool", {"windowactivate", "--sync",
                                                   std::to_string(window), "key", "ctrl+w"});
         EXPECT_EQ(close.wait_exit(10s), 0) << close.errors();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (row_skipped(c.label, {c.program, "xdotool"})) continue;
    DesktopApp app(c.program, c.args);
    HeadlessDriver tavio;
    ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
    auto window = window_of(tavio, app.pid(), c.title);
    ASSERT_TRUE(window.has_value());
    // The window's tree is searchable (nothing in it is a window) before the find that is to
    // be cut short.
    EXPECT_EQ(
        answer_of(tavio, "find_element",
                  {{"sessionId", "a"},
                   {"selector", {{"role", "window"}}},
                   {"options",
                    {{"windowHandle", window->handle}, {"timeoutMs", 0}}}})["err"]["error_code"],
        "RPA_ELEMENT_NOT_FOUND");
    tavio.send_raw(json({{"id", "find"},
                         {"cmd", "plugin:rpa|find_element"},
                         {"args",
                          {{"sessionId", "a"},
                           {"selector", {{"name", "no such control"}}},
                           {"options", {{"windowHandle", window->handle}, {"timeoutMs", 20000}}}}}})
                       .dump());
    std::this_thread::sleep_for(1s);
    c.close(app, window->handle);
    const auto closed = std::chrono::steady_clock::now();
    auto answer = tavio.wait_answer("find", 30s);
    const auto took = std::chrono::steady_clock::now() - closed;
    EXPECT_EQ(answer["err"]["error_code"], "RPA_PLATFORM_ERROR") << answer.dump();
    EXPECT_TRUE(answer["err"]["message"].get<std::string>().starts_with(
        "Platform error: UIA find_first failed: "))
        << answer.dump();
    EXPECT_LT(took, 5s);
    EXPECT_EQ(tavio.finish().exit_code, 0);
  }
}

// The editor's file in front after a switch of tabs: the two views keep the same size and
// states, and only the one in front holds the keyboard focus.
TEST(RpaDesktopApps, ATextFieldOnATabBehindAnotherIsNeitherChosenNorWritten) {
  if (auto why = desktop_unavailable({"gnome-text-editor", "xdotool"}); !why.empty())
    GTEST_SKIP() << why;
  TempDir files;
  const auto first = files.write_file("first.txt", "first tab\n");
  const auto second = files.write_file("second.txt", "second tab\n");
  DesktopApp editor("gnome-text-editor", {"--standalone", first.string(), second.string()});
  HeadlessDriver tavio;
  ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  auto window = window_of(tavio, editor.pid());
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(tavio::testing::eventually([&] { return texts_of(editor.pid(), "text").size() == 2; },
                                         20s, 300ms));
  for (const char* key : {"ctrl+Page_Up", "ctrl+Page_Down"}) {
    RunningProgram press("/usr/bin/xdotool",
                         {"windowactivate", "--sync", std::to_string(window->handle), "key", key});
    ASSERT_EQ(press.wait_exit(10s), 0) << press.errors();
    std::this_thread::sleep_for(1s);
  }
  auto field = search_in(tavio, *window, "find_element", {{"role", "textField"}}, 3000);
  ASSERT_TRUE(field.contains("ok")) << field.dump();
  EXPECT_EQ(set_value(tavio, field["ok"]["handle"], "set by tavio"), json({{"ok", nullptr}}));
  const auto views = two_views_once_one_holds(editor.pid(), "set by tavio");
  ASSERT_EQ(views.size(), 2u);
  EXPECT_TRUE(views[0].text == "set by tavio" || views[1].text == "set by tavio");
  for (const auto& view : views) {
    SCOPED_TRACE(view.text);
    // The view in front (the focused one) took the value; the other kept its file's text.
    EXPECT_EQ(view.text == "set by tavio", view.focused);
  }
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// The caller clicks into the text and types into the element at once: the typing command must
// not add a click of its own that makes the two a double click (which selects a word).
TEST(RpaDesktopApps, TypingRightAfterTheCallersClickKeepsEveryWord) {
  if (auto why = desktop_unavailable({"gnome-text-editor"}); !why.empty()) GTEST_SKIP() << why;
  TempDir files;
  const auto note = files.write_file("note.txt", "alpha beta gamma");
  DesktopApp editor("gnome-text-editor", {"--standalone", note.string()});
  HeadlessDriver tavio;
  ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  auto window = window_of(tavio, editor.pid());
  ASSERT_TRUE(window.has_value());
  // On a busy machine the editor's view may be on the bus before it is laid out (an empty
  // rectangle): the caller waits for it to have its place, as a user waits to see it.
  json field;
  ASSERT_TRUE(tavio::testing::eventually(
      [&] {
        field = search_in(tavio, *window, "find_element", {{"role", "textField"}}, 10000);
        return field.contains("ok") && inside(field["ok"]["info"]["boundingRect"], window->rect);
      },
      std::chrono::seconds(20), std::chrono::milliseconds(200)))
      << field.dump();
  const json rect = field["ok"]["info"]["boundingRect"];
  EXPECT_EQ(
      answer_of(tavio, "focus_window", {{"sessionId", "a"}, {"windowHandle", window->handle}}),
      json({{"ok", nullptr}}));
  EXPECT_EQ(answer_of(tavio, "click",
                      {{"sessionId", "a"},
                       {"x", rect["x"].get<int>() + rect["width"].get<int>() / 2},
                       {"y", rect["y"].get<int>() + rect["height"].get<int>() / 2}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(
      answer_of(tavio, "element_type",
                {{"sessionId", "a"}, {"elementHandle", field["ok"]["handle"]}, {"text", "TYPED"}}),
      json({{"ok", nullptr}}));
  std::vector<ObjectText> views;
  EXPECT_TRUE(tavio::testing::eventually(
      [&] {
        views = texts_of(editor.pid(), "text");
        return views.size() == 1 && views[0].text.find("TYPED") != std::string::npos;
      },
      10s, 300ms));
  ASSERT_EQ(views.size(), 1u);
  EXPECT_NE(views[0].text.find("alpha beta gamma"), std::string::npos) << views[0].text;
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// The test's own window, on the accessibility bus.
UiaTargetProcess::Options on_the_bus(UiaTargetProcess::Options options) {
  options.accessible = true;
  return options;
}

// Once the test window is up: a session of the program, and the window as its list shows it.
std::optional<Window> session_on(UiaTargetProcess& target, HeadlessDriver& tavio) {
  if (!target.wait_ready()) return std::nullopt;
  if (answer_of(tavio, "create_session", {{"sessionId", "a"}}) != json({{"ok", nullptr}})) {
    return std::nullopt;
  }
  return window_of(tavio, target.pid());
}

// The program's own debug records of each search's and each call's answer, for measuring them
// rather than the driver's round trip.
tavio::testing::HeadlessOptions timed_searches() {
  return {.env = {{"TAVIO_LOG", "info,rpa::search=debug,shell::headless::answers=debug"}}};
}

// Starts mousepad on a file named for the test and searches the whole desktop for its window,
// which must be found well within the search's time-out whatever the applications started
// before it (the whole run's applications are on the bus: under a full run's load a walk past
// them took 5.3 s).
void expect_found_desktop_wide(HeadlessDriver& tavio, TempDir& files, const std::string& label) {
  const std::string unique = "after-" + label + "-" + std::to_string(::getpid()) + ".txt";
  DesktopApp editor("mousepad", {"--disable-server", files.write_file(unique, "x\n").string()});
  ASSERT_TRUE(window_of(tavio, editor.pid()).has_value());
  const json found = tavio.call(
      "plugin:rpa|find_element",
      {{"sessionId", "a"},
       {"selector", {{"role", "window"}, {"name", unique}, {"matchMode", "contains"}}},
       {"options", {{"timeoutMs", 10000}}}},
      40s);
  EXPECT_TRUE(found.contains("ok")) << found.dump();
  const auto answered_in = tavio.answered_in(found["id"]);
  ASSERT_TRUE(answered_in.has_value()) << tavio.stderr_text();
  EXPECT_LT(*answered_in, 8s);
}

// The test's own window with a faulty tree: Cancel says it is its box's first child.
TEST(RpaDesktopApps, AFaultyTreeIsWalkedOnceAndTheSearchGoesOnToTheNextApplication) {
  if (auto why = desktop_unavailable({"mousepad"}); !why.empty()) GTEST_SKIP() << why;
  UiaTargetProcess::Options options;
  options.wrong_sibling_index = true;
  UiaTargetProcess target(on_the_bus(options));
  HeadlessDriver tavio(timed_searches());
  auto window = session_on(target, tavio);
  ASSERT_TRUE(window.has_value());
  auto buttons = search_in(tavio, *window, "find_all_elements", {{"role", "button"}}, 3000);
  ASSERT_TRUE(buttons.contains("ok")) << buttons.dump();
  std::vector<std::string> names;
  for (const auto& b : buttons["ok"]) names.push_back(b["info"]["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"OK", "Cancel"}));
  // Started after the faulty one, an editor's window is found by a search of the whole desktop.
  TempDir files;
  expect_found_desktop_wide(tavio, files, "faulty");
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// Applications whose trees once held a search back: gedit lists a child under a wrong sibling
// index, and a Qt application's tree ended the desktop's walk.
TEST(RpaDesktopApps, ADesktopWideSearchGoesPastEveryApplication) {
  struct Case {
    const char* label;
    const char* program;
    std::vector<std::string> args;
  };
  TempDir files;
  const auto text = files.write_file("started-first.txt", "started first\n");
  const std::vector<Case> cases = {
      {"gedit", "gedit", {"--standalone", text.string()}},
      {"featherpad", "featherpad", {"--standalone", text.string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (row_skipped(c.label, {c.program, "mousepad"})) continue;
    DesktopApp first(c.program, c.args);
    HeadlessDriver tavio(timed_searches());
    ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
    auto window = window_of(tavio, first.pid());
    ASSERT_TRUE(window.has_value());
    // Its own text field, found before the time-out.
    auto field = search_in(tavio, *window, "find_element", {{"role", "textField"}}, 10000);
    EXPECT_TRUE(field.contains("ok")) << field.dump();
    expect_found_desktop_wide(tavio, files, c.label);
    EXPECT_EQ(tavio.finish().exit_code, 0);
  }
}

TEST(RpaDesktopApps, AnOffScreenFieldIsNeitherChosenNorActedOn) {
  if (auto why = desktop_unavailable({}); !why.empty()) GTEST_SKIP() << why;
  UiaTargetProcess::Options options;
  options.offscreen_field = true;
  UiaTargetProcess target(on_the_bus(options));
  HeadlessDriver tavio;
  auto window = session_on(target, tavio);
  ASSERT_TRUE(window.has_value());
  auto field = search_in(tavio, *window, "find_element", {{"role", "textField"}}, 3000);
  ASSERT_TRUE(field.contains("ok")) << field.dump();
  const auto entry = target.place("entry");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(field["ok"]["info"]["boundingRect"]["x"], entry->x) << field.dump();
  EXPECT_EQ(set_value(tavio, field["ok"]["handle"], "shown"), json({{"ok", nullptr}}));
  EXPECT_TRUE(target.wait_line("entry shown"));

  // Named, it is answered (nothing shown matches), and every action on it is refused.
  auto far = search_in(tavio, *window, "find_element", {{"name", "Off-screen field"}}, 400);
  ASSERT_TRUE(far.contains("ok")) << far.dump();
  EXPECT_LT(far["ok"]["info"]["boundingRect"]["x"].get<int>(), 0);
  const json refused = {
      {"err",
       {{"message",
         "Invalid argument: element is not shown (hidden, off-screen or on a tab behind another) "
         "\u2014 refusing to act on it"},
        {"error_code", "RPA_INVALID_ARGUMENT"}}}};
  const json handle = far["ok"]["handle"];
  EXPECT_EQ(answer_of(tavio, "element_type",
                      {{"sessionId", "a"}, {"elementHandle", handle}, {"text", "typed"}}),
            refused);
  EXPECT_EQ(set_value(tavio, handle, "set"), refused);
  EXPECT_EQ(answer_of(tavio, "element_click", {{"sessionId", "a"}, {"elementHandle", handle}}),
            refused);
  std::this_thread::sleep_for(500ms);
  for (const auto& line : target.lines()) {
    EXPECT_FALSE(line.starts_with("offscreen") || line == "focus offscreen") << line;
  }
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// How long each search took to answer, in order, as the program measured it.
std::vector<std::chrono::milliseconds> answer_times(const std::string& logs) {
  std::vector<std::chrono::milliseconds> out;
  constexpr std::string_view kMarker = "search answered in ";
  for (auto at = logs.find(kMarker); at != std::string::npos; at = logs.find(kMarker, at + 1)) {
    out.emplace_back(std::stol(logs.substr(at + kMarker.size())));
  }
  return out;
}

json find_nothing(HeadlessDriver& tavio, json options) {
  return answer_of(
      tavio, "find_element",
      {{"sessionId", "a"}, {"selector", {{"name", "no such control"}}}, {"options", options}});
}

// A table of a hundred thousand cells that manages them, as a spreadsheet does, before the
// controls below it: a search looks at the cells on view and goes on.
TEST(RpaDesktopApps, ATableThatManagesItsCellsIsNotWalkedCellByCell) {
  if (auto why = desktop_unavailable({}); !why.empty()) GTEST_SKIP() << why;
  UiaTargetProcess::Options options;
  options.table_rows = 100000;
  UiaTargetProcess target(on_the_bus(options));
  HeadlessDriver tavio(timed_searches());
  auto window = session_on(target, tavio);
  ASSERT_TRUE(window.has_value());
  for (const char* name : {"row 1", "Gamma"}) {
    SCOPED_TRACE(name);
    auto found = search_in(tavio, *window, "find_element", {{"name", name}}, 3000);
    ASSERT_TRUE(found.contains("ok")) << found.dump();
    // Placed where it is shown, not at the screen's corner for a place read too late.
    EXPECT_TRUE(inside(found["ok"]["info"]["boundingRect"], window->rect)) << found.dump();
  }
  const auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  // The program's own time for each search, well within the time-out.
  const auto times = answer_times(exit.stderr_text);
  ASSERT_EQ(times.size(), 2u) << exit.stderr_text;
  for (const auto took : times) EXPECT_LT(took, 2s);
}

// The entry answers a new text as set and keeps its own, as some toolkits do: the value is read
// back and typed over it.
TEST(RpaDesktopApps, AValueTheControlIgnoresIsTypedOverIt) {
  if (auto why = desktop_unavailable({}); !why.empty()) GTEST_SKIP() << why;
  UiaTargetProcess::Options options;
  options.entry_text = "before";
  options.entry_ignores_set_text = true;
  UiaTargetProcess target(on_the_bus(options));
  HeadlessDriver tavio;
  auto window = session_on(target, tavio);
  ASSERT_TRUE(window.has_value());
  auto field = search_in(tavio, *window, "find_element", {{"role", "textField"}}, 3000);
  ASSERT_TRUE(field.contains("ok")) << field.dump();
  EXPECT_EQ(set_value(tavio, field["ok"]["handle"], "after"), json({{"ok", nullptr}}));
  EXPECT_TRUE(target.wait_line("entry after"));
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// The entry's texts as it reported them ("entry TEXT" or "entry2 TEXT"), in order.
std::vector<std::string> entry_texts(const UiaTargetProcess& target, std::string_view entry) {
  const std::string prefix = std::string(entry) + " ";
  std::vector<std::string> out;
  for (const auto& line : target.lines()) {
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

// Two windows of one program with one title: each search and action goes to the window meant.
TEST(RpaDesktopApps, OfTwoSameTitledWindowsTheOneMeantIsWritten) {
  if (auto why = desktop_unavailable({}); !why.empty()) GTEST_SKIP() << why;
  UiaTargetProcess::Options options;
  options.second_window = true;
  UiaTargetProcess target(on_the_bus(options));
  HeadlessDriver tavio;
  ASSERT_TRUE(session_on(target, tavio).has_value());
  // Both windows, told apart by place: the second one is to the right.
  std::optional<Window> first, second;
  ASSERT_TRUE(tavio::testing::eventually(
      [&] {
        const json windows = answer_of(tavio, "list_windows", {{"sessionId", "a"}});
        for (const auto& w : windows["ok"]) {
          if (w["processId"] != target.pid()) continue;
          Window found{w["handle"].get<std::uint64_t>(), w["boundingRect"]};
          (found.rect["x"].get<int>() >= 500 ? second : first) = found;
        }
        return first && second;
      },
      20s, 200ms));
  // Typed into the first window's entry, though the second window was shown last.
  auto typed_into = search_in(tavio, *first, "find_element", {{"role", "textField"}}, 3000);
  ASSERT_TRUE(typed_into.contains("ok")) << typed_into.dump();
  EXPECT_EQ(
      answer_of(
          tavio, "element_type",
          {{"sessionId", "a"}, {"elementHandle", typed_into["ok"]["handle"]}, {"text", "typed"}}),
      json({{"ok", nullptr}}));
  EXPECT_TRUE(target.wait_line("entry typed"));
  for (const auto& [window, value] :
       {std::pair{*second, "to the second"}, std::pair{*first, "to the first"}}) {
    SCOPED_TRACE(value);
    auto field = search_in(tavio, window, "find_element", {{"role", "textField"}}, 3000);
    ASSERT_TRUE(field.contains("ok")) << field.dump();
    EXPECT_TRUE(inside(field["ok"]["info"]["boundingRect"], window.rect)) << field.dump();
    EXPECT_EQ(set_value(tavio, field["ok"]["handle"], value), json({{"ok", nullptr}}));
  }
  EXPECT_TRUE(target.wait_line("entry2 to the second"));
  EXPECT_TRUE(target.wait_line("entry to the first"));
  std::this_thread::sleep_for(300ms);
  // A text replaced whole passes through the empty text.
  auto first_texts = entry_texts(target, "entry");
  auto second_texts = entry_texts(target, "entry2");
  std::erase(first_texts, "");
  std::erase(second_texts, "");
  EXPECT_EQ(first_texts,
            (std::vector<std::string>{"t", "ty", "typ", "type", "typed", "to the first"}));
  EXPECT_EQ(second_texts, (std::vector<std::string>{"to the second"}));
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// GTK 4: two same-titled windows whose extents are window-relative, and entries whose text reads
// empty over the tree. Each value goes to the window meant, once, and is answered as set.
TEST(RpaDesktopApps, AGtk4EntryIsWrittenOnceInTheWindowMeant) {
  if (auto why = desktop_unavailable({"xdotool"}); !why.empty()) GTEST_SKIP() << why;
  UiaTargetProcess::Options options;
  options.gtk4 = true;
  options.second_window = true;
  UiaTargetProcess target(on_the_bus(options));
  HeadlessDriver tavio;
  ASSERT_TRUE(session_on(target, tavio).has_value());
  std::vector<Window> windows;
  ASSERT_TRUE(tavio::testing::eventually(
      [&] {
        windows.clear();
        const json listed = answer_of(tavio, "list_windows", {{"sessionId", "a"}});
        for (const auto& w : listed["ok"]) {
          if (w["processId"] == target.pid()) {
            windows.push_back({w["handle"].get<std::uint64_t>(), w["boundingRect"]});
          }
        }
        return windows.size() == 2;
      },
      20s, 200ms));
  // Side by side and away from the screen's origin, where window-relative would pass as screen.
  for (std::size_t i = 0; i < windows.size(); ++i) {
    RunningProgram move("/usr/bin/xdotool", {"windowmove", std::to_string(windows[i].handle),
                                             std::to_string(300 + 450 * i), "300"});
    ASSERT_EQ(move.wait_exit(10s), 0) << move.errors();
  }
  ASSERT_TRUE(tavio::testing::eventually(
      [&] {
        const json listed = answer_of(tavio, "list_windows", {{"sessionId", "a"}});
        int placed = 0;
        for (const auto& w : listed["ok"]) {
          for (auto& window : windows) {
            if (w["handle"] == window.handle && w["boundingRect"]["y"].get<int>() >= 250) {
              window.rect = w["boundingRect"];
              ++placed;
            }
          }
        }
        return placed == 2;
      },
      10s, 200ms));
  // Which window each entry is in is learnt from where each window's value lands.
  std::map<std::string, std::uint64_t> by_entry;
  for (const auto& window : windows) {
    auto field = search_in(tavio, window, "find_element", {{"role", "textField"}}, 3000);
    ASSERT_TRUE(field.contains("ok")) << field.dump();
    EXPECT_TRUE(inside(field["ok"]["info"]["boundingRect"], window.rect))
        << field.dump() << " in " << window.rect.dump();
    const std::string value = "probe " + std::to_string(window.handle);
    EXPECT_EQ(set_value(tavio, field["ok"]["handle"], value), json({{"ok", nullptr}}));
    for (const char* entry : {"entry", "entry2"}) {
      if (target.wait_line(std::string(entry) + " " + value, 3s)) by_entry[entry] = window.handle;
    }
  }
  // Each window's entry took its own window's value, and only once.
  ASSERT_EQ(by_entry.size(), 2u);
  EXPECT_NE(by_entry["entry"], by_entry["entry2"]);
  for (const auto& [entry, window] : by_entry) {
    SCOPED_TRACE(entry);
    const auto texts = entry_texts(target, entry);
    EXPECT_EQ(std::ranges::count(texts, "probe " + std::to_string(window)), 1) << texts.size();
  }
  // Their texts read empty over the tree: answered as set, and the log says it was not read.
  const auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_NE(exit.stderr_text.find("could not be read back"), std::string::npos) << exit.stderr_text;
}

// An entry that cannot be set over the accessibility tree is typed into, and what it holds then
// is the answer: where Ctrl+A selects nothing, its own text selection is used; where it takes
// no key at all, the value not held is an error.
TEST(RpaDesktopApps, AfterTypingAValueTheAnswerIsWhatTheControlHolds) {
  if (auto why = desktop_unavailable({}); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* label;
    bool ignores_keys;
    json answer;
    std::vector<std::string> texts;  // the entry's, after its "before"
  };
  const std::vector<Case> cases = {
      {"Ctrl+A selects nothing",
       false,
       json({{"ok", nullptr}}),
       {"a", "af", "aft", "afte", "after"}},
      {"no key is taken",
       true,
       json({{"err",
              {{"message",
                "Platform error: element_set_value: the element does not hold the value after "
                "setting and typing it"},
               {"error_code", "RPA_PLATFORM_ERROR"}}}}),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UiaTargetProcess::Options options;
    options.entry_text = "before";
    options.entry_not_editable = true;
    options.entry_keys_select_nothing = true;
    options.entry_ignores_keys = c.ignores_keys;
    UiaTargetProcess target(on_the_bus(options));
    HeadlessDriver tavio;
    auto window = session_on(target, tavio);
    ASSERT_TRUE(window.has_value());
    auto field = search_in(tavio, *window, "find_element", {{"role", "textField"}}, 3000);
    ASSERT_TRUE(field.contains("ok")) << field.dump();
    EXPECT_EQ(set_value(tavio, field["ok"]["handle"], "after"), c.answer);
    std::this_thread::sleep_for(300ms);
    auto texts = entry_texts(target, "entry");
    // The text the entry was started with (empty, then its own) comes first.
    std::erase(texts, "");
    std::erase(texts, "before");
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(tavio.finish().exit_code, 0);
  }
}

// A terminal keeps nothing in the accessibility tree: the check says what a find there does.
TEST(RpaDesktopApps, TheCapabilityOfAWindowOffTheAccessibilityBus) {
  if (auto why = desktop_unavailable({"xterm"}); !why.empty()) GTEST_SKIP() << why;
  DesktopApp terminal("xterm", {"-title", "off-the-bus"});
  HeadlessDriver tavio;
  ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  std::uint64_t handle = 0;
  ASSERT_TRUE(tavio::testing::eventually(
      [&] {
        const json windows = answer_of(tavio, "list_windows", {{"sessionId", "a"}});
        for (const auto& w : windows["ok"]) {
          if (w["processId"] == terminal.pid()) handle = w["handle"].get<std::uint64_t>();
        }
        return handle != 0;
      },
      20s, 200ms));
  auto capability =
      answer_of(tavio, "check_window_capability", {{"sessionId", "a"}, {"windowHandle", handle}});
  ASSERT_TRUE(capability.contains("ok")) << capability.dump();
  EXPECT_EQ(capability["ok"]["canInteract"], false);
  EXPECT_EQ(capability["ok"]["accessibilityGranted"], false);
  EXPECT_EQ(capability["ok"]["reason"], "ACCESSIBILITY_NOT_GRANTED");
  auto find = answer_of(tavio, "find_element",
                        {{"sessionId", "a"},
                         {"selector", {{"role", "textField"}}},
                         {"options", {{"windowHandle", handle}, {"timeoutMs", 0}}}});
  EXPECT_NE(find["err"]["message"].get<std::string>().find("not on the accessibility bus"),
            std::string::npos)
      << find.dump();
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// A time-out of a second is kept to within a tenth of one, however the passes fall.
TEST(RpaDesktopApps, ASearchAnswersByItsTimeOut) {
  if (auto why = desktop_unavailable({"galculator"}); !why.empty()) GTEST_SKIP() << why;
  DesktopApp calculator("galculator", {});
  HeadlessDriver tavio(timed_searches());
  ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  auto window = window_of(tavio, calculator.pid());
  ASSERT_TRUE(window.has_value());
  for (const bool desktop : {false, true}) {
    SCOPED_TRACE(desktop ? "the desktop" : "the window");
    json options = {{"timeoutMs", 1000}};
    if (!desktop) options["windowHandle"] = window->handle;
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(find_nothing(tavio, options)["err"]["error_code"], "RPA_ELEMENT_NOT_FOUND");
    }
  }
  const auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  const auto times = answer_times(exit.stderr_text);
  for (const auto t : times) std::cout << "[ answered ] " << t.count() << " ms\n";
  ASSERT_EQ(times.size(), 6u) << exit.stderr_text;
  for (const auto took : times) {
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 1100ms);
  }
}

// A stopped application on the bus answers no call: a search is bounded by its own time all
// the same, and a search of that application's window says it did not answer.
TEST(RpaDesktopApps, AHungApplicationHoldsNoSearchPastItsTime) {
  if (auto why = desktop_unavailable({"galculator"}); !why.empty()) GTEST_SKIP() << why;
  DesktopApp calculator("galculator", {});
  HeadlessDriver tavio(timed_searches());
  ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  auto window = window_of(tavio, calculator.pid());
  ASSERT_TRUE(window.has_value());
  ASSERT_EQ(::kill(calculator.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{calculator.pid()};
  for (const int timeout_ms : {1000, 1000, 3000}) {
    EXPECT_EQ(find_nothing(tavio, {{"timeoutMs", timeout_ms}})["err"]["error_code"],
              "RPA_ELEMENT_NOT_FOUND");
  }
  const json in_window = find_nothing(tavio, {{"timeoutMs", 0}, {"windowHandle", window->handle}});
  EXPECT_NE(in_window["err"]["message"].get<std::string>().find("did not answer"),
            std::string::npos)
      << in_window.dump();
  const auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  const auto times = answer_times(exit.stderr_text);
  for (const auto t : times) std::cout << "[ answered ] " << t.count() << " ms\n";
  ASSERT_EQ(times.size(), 4u) << exit.stderr_text;
  // The larger of the time-out and the first pass's second, plus one call's 800 ms at most.
  const std::vector<std::chrono::milliseconds> bounds = {1800ms, 1800ms, 3800ms};
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(times[i], bounds[i]);
  }
}

// Where the pointer is, as xdotool reads it.
std::optional<std::pair<int, int>> pointer_place() {
  RunningProgram where("/usr/bin/xdotool", {"getmouselocation", "--shell"});
  if (where.wait_exit(10s) != 0) return std::nullopt;
  std::map<std::string, int> values;
  std::stringstream lines(where.output());
  std::string line;
  while (std::getline(lines, line)) {
    if (auto eq = line.find('='); eq != std::string::npos) {
      values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
  }
  if (!values.contains("X") || !values.contains("Y")) return std::nullopt;
  return std::pair{values["X"], values["Y"]};
}

bool holds(const UiaTargetProcess::Place& place, std::pair<int, int> point) {
  return point.first >= place.x && point.first < place.x + place.width && point.second >= place.y &&
         point.second < place.y + place.height;
}

bool clicked_the_cover(const UiaTargetProcess& cover) {
  return std::ranges::any_of(cover.lines(),
                             [](const std::string& l) { return l.starts_with("clicked cover"); });
}

// An always-on-top window of another program over an editor's document: the click goes to a
// part of the document it leaves free, and where it covers all of it, the click is refused with
// the cover's title. The cover never gets it.
TEST(RpaDesktopApps, AClickGoesToTheElementsWindowNeverToAWindowAboveIt) {
  if (auto why = desktop_unavailable({"mousepad", "xdotool"}); !why.empty()) GTEST_SKIP() << why;
  TempDir files;
  DesktopApp editor("mousepad",
                    {"--disable-server", files.write_file("covered.txt", "alpha\n").string()});
  HeadlessDriver tavio;
  ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  auto window = window_of(tavio, editor.pid());
  ASSERT_TRUE(window.has_value());
  auto field = search_in(tavio, *window, "find_element", {{"role", "textField"}}, 10000);
  ASSERT_TRUE(field.contains("ok")) << field.dump();
  const json rect = field["ok"]["info"]["boundingRect"];
  const UiaTargetProcess::Place document{rect["x"], rect["y"], rect["width"], rect["height"]};
  ASSERT_GT(document.width, 40);
  ASSERT_GT(document.height, 40);
  struct Case {
    const char* label;
    UiaTargetProcess::Place cover;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"over the middle",
       {document.x + document.width / 4, document.y + document.height / 4, document.width / 2,
        document.height / 2},
       false},
      {"over all of it",
       {document.x - 10, document.y - 10, document.width + 20, document.height + 20},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UiaTargetProcess::Options options;
    options.cover = c.cover;
    UiaTargetProcess cover(options);
    ASSERT_TRUE(cover.wait_ready());
    const json answer = answer_of(tavio, "element_click",
                                  {{"sessionId", "a"}, {"elementHandle", field["ok"]["handle"]}});
    if (c.refused) {
      ASSERT_TRUE(answer.contains("err")) << answer.dump();
      EXPECT_EQ(answer["err"]["error_code"], "RPA_INVALID_ARGUMENT");
      EXPECT_NE(answer["err"]["message"].get<std::string>().find(
                    "covered by the window \"Cover window\""),
                std::string::npos)
          << answer.dump();
    } else {
      EXPECT_EQ(answer, json({{"ok", nullptr}}));
      const auto pointer = pointer_place();
      ASSERT_TRUE(pointer.has_value());
      EXPECT_TRUE(holds(document, *pointer)) << pointer->first << "," << pointer->second;
      EXPECT_FALSE(holds(c.cover, *pointer)) << pointer->first << "," << pointer->second;
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(clicked_the_cover(cover));
  }
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// A control that reads empty after a value was set or typed holds nothing: a read-only entry
// and a numeric spin button given letters answer an error, not "set".
TEST(RpaDesktopApps, AnEmptyReadBackIsTheControlsAnswer) {
  if (auto why = desktop_unavailable({}); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* label;
    UiaTargetProcess::Options options;
    json selector;
    const char* value;
  };
  UiaTargetProcess::Options read_only;
  read_only.entry_read_only = true;
  UiaTargetProcess::Options spin;
  spin.spin_value = 5;
  const std::vector<Case> cases = {
      {"a read-only entry", read_only, {{"role", "textField"}}, "typed"},
      {"a spin button given letters", spin, {{"name", "Count"}}, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UiaTargetProcess target(on_the_bus(c.options));
    HeadlessDriver tavio;
    auto window = session_on(target, tavio);
    ASSERT_TRUE(window.has_value());
    auto field = search_in(tavio, *window, "find_element", c.selector, 3000);
    ASSERT_TRUE(field.contains("ok")) << field.dump();
    EXPECT_EQ(set_value(tavio, field["ok"]["handle"], c.value),
              json({{"err",
                     {{"message",
                       "Platform error: element_set_value: the element does not hold the value "
                       "after setting and typing it"},
                      {"error_code", "RPA_PLATFORM_ERROR"}}}}));
    EXPECT_EQ(tavio.finish().exit_code, 0);
  }
}

// The handle of the test window's entry, found by a new session of the program.
std::optional<json> entry_of(UiaTargetProcess& target, HeadlessDriver& tavio) {
  auto window = session_on(target, tavio);
  if (!window) return std::nullopt;
  auto field = search_in(tavio, *window, "find_element", {{"role", "textField"}}, 3000);
  if (!field.contains("ok")) {
    ADD_FAILURE() << field.dump();
    return std::nullopt;
  }
  return field["ok"]["handle"];
}

// An application that does not answer is not taken for one whose element is hidden, nor one
// that has gone: each refusal says which. A value set into an application that stops answering
// before it confirms is answered as not confirmed, and lands once the application goes on.
TEST(RpaDesktopApps, AHungOrClosedApplicationIsRefusedForWhatItIs) {
  if (auto why = desktop_unavailable({}); !why.empty()) GTEST_SKIP() << why;
  const json refused = {
      {"err",
       {{"message",
         "Timeout: the element's application does not answer \u2014 refusing to act on it"},
        {"error_code", "RPA_TIMEOUT"}}}};
  {
    SCOPED_TRACE("hung");
    UiaTargetProcess target(on_the_bus({}));
    HeadlessDriver tavio;
    auto window = session_on(target, tavio);
    ASSERT_TRUE(window.has_value());
    auto field = search_in(tavio, *window, "find_element", {{"role", "textField"}}, 3000);
    auto ok = search_in(tavio, *window, "find_element", {{"name", "OK"}}, 3000);
    ASSERT_TRUE(field.contains("ok") && ok.contains("ok")) << field.dump() << ok.dump();
    ASSERT_EQ(::kill(target.pid(), SIGSTOP), 0);
    struct Resume {
      pid_t pid;
      ~Resume() { ::kill(pid, SIGCONT); }
    } resume{target.pid()};
    EXPECT_EQ(set_value(tavio, field["ok"]["handle"], "while hung"), refused);
    EXPECT_EQ(answer_of(tavio, "element_click",
                        {{"sessionId", "a"}, {"elementHandle", ok["ok"]["handle"]}}),
              refused);
    ::kill(target.pid(), SIGCONT);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(entry_texts(target, "entry"), std::vector<std::string>{});
    EXPECT_FALSE(target.wait_line("clicked OK", 100ms));
    EXPECT_EQ(tavio.finish().exit_code, 0);
  }
  {
    SCOPED_TRACE("closed");
    HeadlessDriver tavio;
    json handle;
    {
      UiaTargetProcess target(on_the_bus({}));
      auto entry = entry_of(target, tavio);
      ASSERT_TRUE(entry.has_value());
      handle = *entry;
    }
    const json answer = set_value(tavio, handle, "after it closed");
    EXPECT_EQ(answer["err"]["error_code"], "RPA_ELEMENT_STALE") << answer.dump();
    EXPECT_EQ(tavio.finish().exit_code, 0);
  }
  {
    // As a loaded machine makes it: the entry's own states and place are answered, and then its
    // tab's states are not. Those read as no tab selected, which is not a tab behind another.
    SCOPED_TRACE("stops answering between the reads of whether it is shown");
    UiaTargetProcess::Options options;
    options.tab_slow_to_answer_ms = 3000;
    UiaTargetProcess target(on_the_bus(options));
    HeadlessDriver tavio;
    auto entry = entry_of(target, tavio);
    ASSERT_TRUE(entry.has_value());
    ASSERT_EQ(::kill(target.pid(), SIGUSR2), 0);
    ASSERT_TRUE(target.wait_line("tab slow"));
    EXPECT_EQ(set_value(tavio, *entry, "while unanswered"), refused);
    // Once it answers again, the entry takes a value: the one refused never came.
    ASSERT_TRUE(target.wait_line("tab answered"));
    EXPECT_EQ(set_value(tavio, *entry, "answered"), json({{"ok", nullptr}}));
    EXPECT_EQ(entry_texts(target, "entry"), std::vector<std::string>{"answered"});
    EXPECT_EQ(tavio.finish().exit_code, 0);
  }
  {
    SCOPED_TRACE("stops answering while it is set");
    UiaTargetProcess::Options options;
    options.slow_set_ms = 2500;
    UiaTargetProcess target(on_the_bus(options));
    HeadlessDriver tavio;
    auto entry = entry_of(target, tavio);
    ASSERT_TRUE(entry.has_value());
    const json answer = set_value(tavio, *entry, "later");
    EXPECT_EQ(answer["err"]["error_code"], "RPA_TIMEOUT") << answer.dump();
    EXPECT_NE(answer.dump().find("could not be confirmed"), std::string::npos) << answer.dump();
    EXPECT_TRUE(target.wait_line("entry later"));
    EXPECT_EQ(tavio.finish().exit_code, 0);
  }
}

// Tk sets no _NET_WM_PID and keeps nothing in the accessibility tree: the check answers that
// nothing can be driven there, not an error.
TEST(RpaDesktopApps, TheCapabilityOfAWindowThatDoesNotSayItsProcess) {
  if (auto why = desktop_unavailable({"wish", "xdotool"}); !why.empty()) GTEST_SKIP() << why;
  TempDir files;
  const auto script =
      files.write_file("tk.tcl", "wm title . {Tk without a pid}\nentry .e\npack .e\n");
  DesktopApp tk("wish", {script.string()});
  HeadlessDriver tavio;
  ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  std::uint64_t handle = 0;
  ASSERT_TRUE(tavio::testing::eventually(
      [&] {
        RunningProgram search("/usr/bin/xdotool", {"search", "--name", "^Tk without a pid$"});
        if (search.wait_exit(10s) != 0) return false;
        handle = std::strtoull(search.output().c_str(), nullptr, 10);
        return handle != 0;
      },
      20s, 200ms));
  json capability;
  ASSERT_TRUE(tavio::testing::eventually(
      [&] {
        capability = answer_of(tavio, "check_window_capability",
                               {{"sessionId", "a"}, {"windowHandle", handle}});
        return !capability.contains("ok") || capability["ok"]["reason"] != "WINDOW_NOT_FOUND";
      },
      10s, 200ms));
  ASSERT_TRUE(capability.contains("ok")) << capability.dump();
  EXPECT_EQ(capability["ok"]["canInteract"], false);
  EXPECT_EQ(capability["ok"]["accessibilityGranted"], false);
  EXPECT_EQ(capability["ok"]["reason"], "ACCESSIBILITY_NOT_GRANTED");
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// The spreadsheet's cell at row and column (from 0): [text, focused], read by pyatspi.
constexpr const char* kReadCell = R"(
import json, sys, pyatspi
pid, row, column = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
def table_in(o, depth):
    if depth > 40: return None
    for c in o:
        if c is None: continue
        if c.getRoleName() == 'table': return c
        found = table_in(c, depth + 1)
        if found is not None: return found
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == pid:
        table = table_in(app, 0)
        if table is not None:
            cell = table.queryTable().getAccessibleAt(row, column)
            print(json.dumps([cell.queryText().getText(0, -1),
                              cell.getState().contains(pyatspi.STATE_FOCUSED)]))
)";

std::optional<std::pair<std::string, bool>> cell_of(pid_t pid, int row, int column) {
  RunningProgram reader(
      kPython, {"-c", kReadCell, std::to_string(pid), std::to_string(row), std::to_string(column)});
  if (reader.wait_exit(20s) != 0 || reader.output().empty()) return std::nullopt;
  const auto read = json::parse(reader.output());
  return std::pair{read[0].get<std::string>(), read[1].get<bool>()};
}

// A spreadsheet's cell holds typing in an editor of its own until Enter puts it there: a value
// set into a selected cell, and into one whose editor holds the user's edit under way, is
// answered as set, is then the cell's whole text, once, and the cell is selected again.
TEST(RpaDesktopApps, ASpreadsheetCellIsSetWholeAndOnce) {
  if (auto why = desktop_unavailable({"localc", "xdotool"}); !why.empty()) GTEST_SKIP() << why;
  if (!std::filesystem::exists("/usr/lib/libreoffice/program/libvclplug_gtk3lo.so")) {
    GTEST_SKIP() << "libreoffice-gtk3 is not installed (Calc joins the accessibility bus only "
                    "through it)";
  }
  DesktopApp calc("localc", {"--norestore", "--nologo", "--nolockcheck"},
                  {{"SAL_USE_VCLPLUGIN", "gtk3"}});
  HeadlessDriver tavio;
  ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  // The window is soffice.bin's, a child of the program started.
  pid_t owner = 0;
  ASSERT_TRUE(tavio::testing::eventually(
      [&] {
        const json windows = answer_of(tavio, "list_windows", {{"sessionId", "a"}});
        for (const auto& w : windows["ok"]) {
          if (w["title"].get<std::string>().find("LibreOffice Calc") != std::string::npos) {
            owner = w["processId"].get<pid_t>();
          }
        }
        return owner != 0;
      },
      90s, 500ms));
  struct Stop {
    pid_t pid;
    ~Stop() { ::kill(pid, SIGKILL); }
  } stop{owner};
  auto window = window_of(tavio, owner, "LibreOffice Calc");
  ASSERT_TRUE(window.has_value());
  // Calc shows its window well before its sheet answers on the accessibility bus; what is
  // measured here is the cell's road, not how soon a starting Calc answers.
  ASSERT_TRUE(tavio::testing::eventually([&] { return cell_of(owner, 1, 1).has_value(); }, 90s,
                                         500ms));
  struct Case {
    const char* label;
    const char* edit_under_way;  // typed into the cell's editor after F2, or none
    const char* value;
  };
  const std::vector<Case> cases = {
      {"a selected cell", nullptr, "42"},
      {"a cell being edited", "99", "77"},
      {"characters outside the keyboard's layout", nullptr, "Gr\u00fc\u00dfe \u2713"},
  };
  // The walk meets some 1,600 of Calc's objects before the cell: 1.4 to 2.1 s at load 25 to 43,
  // up to 7.7 s at load 55 to 60. Only the cell's road is measured here, so the search may take
  // the longest time-out there is; it answers as soon as it finds the cell.
  constexpr int kCellSearchMs = 30000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto cell = search_in(tavio, *window, "find_element", {{"name", "B2"}}, kCellSearchMs);
    ASSERT_TRUE(cell.contains("ok")) << cell.dump();
    if (c.edit_under_way != nullptr) {
      ASSERT_EQ(answer_of(tavio, "element_click",
                          {{"sessionId", "a"}, {"elementHandle", cell["ok"]["handle"]}}),
                json({{"ok", nullptr}}));
      RunningProgram edit("/usr/bin/xdotool", {"key", "F2", "type", c.edit_under_way});
      ASSERT_EQ(edit.wait_exit(10s), 0);
      std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(set_value(tavio, cell["ok"]["handle"], c.value), json({{"ok", nullptr}}));
    std::optional<std::pair<std::string, bool>> b2;
    EXPECT_TRUE(tavio::testing::eventually(
        [&] {
          b2 = cell_of(owner, 1, 1);
          return b2 && b2->first == c.value && b2->second;
        },
        5s, 300ms));
    ASSERT_TRUE(b2.has_value());
    EXPECT_EQ(b2->first, c.value);
    EXPECT_TRUE(b2->second) << "the cell is not selected again";
  }
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// Characters outside the keyboard's layout typed into entries that do not show them as sent:
// one that turns a character into another, or loses it, answers an error that names it; one
// whose text cannot be read (GTK 4's) answers ok, saying they were not confirmed. Text on the
// layout's own keys is answered as before, unread.
TEST(RpaDesktopApps, TypedCharactersOutsideTheLayoutAreConfirmedOrSaidNotToBe) {
  if (auto why = desktop_unavailable({}); !why.empty()) GTEST_SKIP() << why;
  const std::string text = "Gr\u00fc\u00dfe \u2713 ok";
  const std::string sent = "(sent \"\u00fc\", \"\u00df\", \"\u2713\")";
  const auto error = [](const std::string& message) {
    return json(
        {{"err",
          {{"message", "Platform error: " + message}, {"error_code", "RPA_PLATFORM_ERROR"}}}});
  };
  struct Case {
    const char* label;
    UiaTargetProcess::Options options;
    const char* command;
    std::string typed;
    json answer;
    std::string shown;  // the entry's text then
  };
  UiaTargetProcess::Options changes, loses, gtk4;
  changes.entry_alters = {"\u00fc", "\u00df"};
  loses.entry_alters = {"\u2713", ""};
  gtk4.gtk4 = true;
  const std::string outside_layout =
      "characters outside the keyboard's layout did not arrive as sent: ";
  const std::vector<Case> cases = {
      {"shown as sent", {}, "element_type", text, json({{"ok", nullptr}}), text},
      {"one turned into another", changes, "element_type", text,
       error("element_type: " + outside_layout + "\"\u00fc\" arrived as \"\u00df\" " + sent),
       "Gr\u00df\u00dfe \u2713 ok"},
      {"one lost", loses, "element_type", text,
       error("element_type: " + outside_layout + "\"\u2713\" was lost " + sent),
       "Gr\u00fc\u00dfe  ok"},
      {"one lost, typed by set_value", loses, "element_set_value", text,
       error("element_set_value: " + outside_layout + "\"\u2713\" was lost " + sent),
       "Gr\u00fc\u00dfe  ok"},
      {"a text that cannot be read", gtk4, "element_type", text,
       json({{"ok",
              {{"unconfirmed", "\u00fc\u00df\u2713"},
               {"message",
                "element_type: typed; the characters outside the keyboard's layout "
                "(\"\u00fc\", \"\u00df\", \"\u2713\") were not confirmed: the element's "
                "text cannot be read"}}}}),
       text},
      {"only the layout's keys, into a text that cannot be read", gtk4, "element_type", "plain ok",
       json({{"ok", nullptr}}), "plain ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UiaTargetProcess target(on_the_bus(c.options));
    HeadlessDriver tavio;
    auto entry = entry_of(target, tavio);
    ASSERT_TRUE(entry.has_value());
    const bool types = std::string_view(c.command) == "element_type";
    json args = {{"sessionId", "a"}, {"elementHandle", *entry}};
    args[types ? "text" : "value"] = c.typed;
    EXPECT_EQ(answer_of(tavio, c.command, args), c.answer);
    EXPECT_TRUE(target.wait_line("entry " + c.shown, 5s));
    EXPECT_EQ(tavio.finish().exit_code, 0);
  }
}

}  // namespace
}  // namespace rpa_desktop_apps
