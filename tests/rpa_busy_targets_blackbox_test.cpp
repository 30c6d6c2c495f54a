// Searches and typing through the real program against targets that do not keep up: stopped
// applications on the accessibility bus, a window that takes the focus during typing, an editor
// still working through earlier keys. What arrived is read back through the accessibility bus.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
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
#include "testing/load_average.h"
#include "testing/running_program.h"
#include "testing/temp_dir.h"
#include "testing/uia_target_process.h"

// Named: the black-box tests build as one unit, and their helpers must not meet.
namespace rpa_busy_targets {
namespace {

using nlohmann::json;
using tavio::testing::desktop_unavailable;
using tavio::testing::DesktopApp;
using tavio::testing::HeadlessDriver;
using tavio::testing::kPython;
using tavio::testing::load_average;
using tavio::testing::reaches_accessibility_bus;
using tavio::testing::RunningProgram;
using tavio::testing::TempDir;
using tavio::testing::UiaTargetProcess;
using namespace std::chrono_literals;

json answer_of(HeadlessDriver& tavio, std::string_view command, json args) {
  args["sessionId"] = "a";
  json answer = tavio.call("plugin:rpa|" + std::string(command), std::move(args), 40s);
  answer.erase("id");
  return answer;
}

// The program's own record of each search's time.
tavio::testing::HeadlessOptions timed_searches() {
  return {.env = {{"TAVIO_LOG", "info,rpa::search=debug"}}};
}

std::vector<std::chrono::milliseconds> answer_times(const std::string& logs) {
  std::vector<std::chrono::milliseconds> out;
  constexpr std::string_view kMarker = "search answered in ";
  for (auto at = logs.find(kMarker); at != std::string::npos; at = logs.find(kMarker, at + 1)) {
    out.emplace_back(std::stol(logs.substr(at + kMarker.size())));
  }
  return out;
}

// Stopped for the test's length: every call to it goes unanswered.
struct Stopped {
  explicit Stopped(pid_t pid) : pid(pid) { EXPECT_EQ(::kill(pid, SIGSTOP), 0); }
  ~Stopped() { ::kill(pid, SIGCONT); }
  pid_t pid;
};

// Two stopped applications ahead of a healthy one on the bus: a search of the whole desktop
// keeps to its time-out as with none (a tenth of a second), and still finds the healthy one's
// button within a second.
TEST(RpaDesktopApps, TwoHungApplicationsHoldNoSearchPastItsTimeNorHideAHealthyOne) {
  if (auto why = desktop_unavailable({"/usr/bin/galculator"}); !why.empty()) GTEST_SKIP() << why;
  // Each of the three shows a button "7"; the first two are stopped.
  DesktopApp first("/usr/bin/galculator", {});
  ASSERT_TRUE(reaches_accessibility_bus(first.pid()));
  DesktopApp second("/usr/bin/galculator", {});
  ASSERT_TRUE(reaches_accessibility_bus(second.pid()));
  DesktopApp calculator("/usr/bin/galculator", {});
  ASSERT_TRUE(reaches_accessibility_bus(calculator.pid()));
  HeadlessDriver tavio(timed_searches());
  ASSERT_EQ(answer_of(tavio, "create_session", json::object()), json({{"ok", nullptr}}));
  const json nothing = {{"name", "no such control"}};
  const json seven = {{"role", "button"}, {"name", "7"}};
  // Searched once while all answer: the program has met every application's objects before.
  const auto find = [&](const json& selector, int timeout_ms) {
    return answer_of(tavio, "find_element",
                     {{"selector", selector}, {"options", {{"timeoutMs", timeout_ms}}}});
  };
  ASSERT_EQ(answer_of(tavio, "find_all_elements",
                      {{"selector", seven}, {"options", {{"timeoutMs", 10000}}}})["ok"]
                .size(),
            3u);
  ASSERT_TRUE(find(nothing, 0).contains("err"));
  Stopped hung_first(first.pid()), hung_second(second.pid());
  std::cout << "[ load     ] " << load_average() << "\n";

  struct Search {
    json selector;
    int timeout_ms;
  };
  const std::vector<Search> searches = {
      {nothing, 1000}, {seven, 1000}, {nothing, 1000}, {nothing, 2000}, {seven, 1000}};
  for (const auto& search : searches) {
    json answer = find(search.selector, search.timeout_ms);
    if (search.selector == seven) {
      EXPECT_EQ(answer["ok"]["info"]["name"], "7") << answer.dump();
    } else {
      EXPECT_EQ(answer["err"]["error_code"], "RPA_ELEMENT_NOT_FOUND") << answer.dump();
    }
  }
  std::cout << "[ load     ] " << load_average() << "\n";
  const auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  auto times = answer_times(exit.stderr_text);
  ASSERT_EQ(times.size(), searches.size() + 2) << exit.stderr_text;
  times.erase(times.begin(), times.begin() + 2);
  for (std::size_t i = 0; i < searches.size(); ++i) {
    SCOPED_TRACE(i);
    std::cout << "[ answered ] " << times[i].count() << " ms (time-out "
              << searches[i].timeout_ms << " ms)\n";
    const std::chrono::milliseconds timeout(searches[i].timeout_ms);
    EXPECT_LT(times[i], timeout + 100ms);
    if (searches[i].selector == nothing) {
      EXPECT_GE(times[i], timeout);
    }
  }
}

// An application that answers late, as a loaded machine makes it (here: stopped for the first
// seconds of the search, then let go), misses its calls of the first passes like a hung one; it
// is still searched in a later pass while the search has time, and its button is found.
TEST(RpaDesktopApps, ASlowApplicationIsSearchedAgainWhileTheSearchHasTime) {
  if (auto why = desktop_unavailable({"/usr/bin/galculator"}); !why.empty()) GTEST_SKIP() << why;
  DesktopApp calculator("/usr/bin/galculator", {});
  ASSERT_TRUE(reaches_accessibility_bus(calculator.pid()));
  HeadlessDriver tavio(timed_searches());
  ASSERT_EQ(answer_of(tavio, "create_session", json::object()), json({{"ok", nullptr}}));
  const json seven = {{"role", "button"}, {"name", "7"}};
  ASSERT_EQ(answer_of(tavio, "find_all_elements",
                      {{"selector", seven}, {"options", {{"timeoutMs", 10000}}}})["ok"]
                .size(),
            1u);
  std::optional<Stopped> stopped;
  stopped.emplace(calculator.pid());
  // Longer than two passes' unanswered calls (each waits its 800 ms bound twice at most).
  std::thread let_go([&] {
    std::this_thread::sleep_for(4s);
    stopped.reset();
  });
  const json answer = answer_of(tavio, "find_element",
                                {{"selector", seven}, {"options", {{"timeoutMs", 12000}}}});
  let_go.join();
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["info"]["name"], "7") << answer.dump();
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// The text of every object of the process with the AT-SPI role name, in tree order.
constexpr const char* kReadTexts = R"(
import json, sys, pyatspi
pid, role = int(sys.argv[1]), sys.argv[2]
def walk(o, depth):
    if depth > 40: return
    for c in o:
        if c is None: continue
        if c.getRoleName() == role: print(json.dumps(c.queryText().getText(0, -1)))
        walk(c, depth + 1)
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == pid: walk(app, 0)
)";

// None when the reader got no answer in its time: an editor still working through its keys
// answers the bus late, which is not yet a wrong text.
std::optional<std::vector<std::string>> texts_of(pid_t pid, std::string_view role) {
  RunningProgram reader(kPython, {"-c", kReadTexts, std::to_string(pid), std::string(role)});
  if (reader.wait_exit(20s) != 0) {
    std::cout << "[ no read  ] pyatspi: " << reader.errors() << "\n";
    return std::nullopt;
  }
  std::vector<std::string> out;
  std::stringstream lines(reader.output());
  std::string line;
  while (std::getline(lines, line)) out.push_back(json::parse(line).get<std::string>());
  return out;
}

std::optional<std::uint64_t> window_of(HeadlessDriver& tavio, pid_t pid) {
  std::optional<std::uint64_t> found;
  tavio::testing::eventually(
      [&] {
        const json windows = answer_of(tavio, "list_windows", json::object());
        for (const auto& w : windows["ok"]) {
          if (w["processId"] == pid) found = w["handle"].get<std::uint64_t>();
        }
        return found.has_value();
      },
      30s, 200ms);
  return found;
}

// gedit on an empty file, with the program's session and the handle of its text view.
struct EditorSession {
  TempDir files;
  DesktopApp editor{"/usr/bin/gedit", {"--standalone", files.write_file("typed.txt", "").string()}};
  HeadlessDriver tavio;
  json view;

  // False (with the test failed) when the view is not found.
  bool start() {
    if (!reaches_accessibility_bus(editor.pid())) {
      ADD_FAILURE() << "gedit is not on the accessibility bus";
      return false;
    }
    if (answer_of(tavio, "create_session", json::object()) != json({{"ok", nullptr}})) {
      ADD_FAILURE() << "no session";
      return false;
    }
    const auto window = window_of(tavio, editor.pid());
    if (!window) {
      ADD_FAILURE() << "gedit's window is not listed";
      return false;
    }
    const json found = answer_of(tavio, "find_element",
                                 {{"selector", {{"role", "textField"}}},
                                  {"options", {{"windowHandle", *window}, {"timeoutMs", 10000}}}});
    if (!found.contains("ok")) {
      ADD_FAILURE() << found.dump();
      return false;
    }
    view = found["ok"]["handle"];
    return true;
  }
  // What its text view holds now; none when the read got no answer.
  std::optional<std::string> text() const {
    const auto views = texts_of(editor.pid(), "text");
    if (!views) return std::nullopt;
    return views->empty() ? "" : views->front();
  }
};

// The last "interloper TEXT" line of the target: what its window got.
std::string interloper_text(const UiaTargetProcess& target) {
  std::string out;
  for (const auto& line : target.lines()) {
    if (line.starts_with("interloper ")) out = line.substr(11);
  }
  return out;
}

// A window that takes the focus while a long text is typed into gedit: the typing stops at the
// first check that finds the focus gone, answers an error that says how much was sent, and at
// most one batch of keys went to the window that took the focus.
TEST(RpaDesktopApps, TypingStopsWhenAnotherWindowTakesTheFocus) {
  if (auto why = desktop_unavailable({"/usr/bin/gedit"}); !why.empty()) GTEST_SKIP() << why;
  UiaTargetProcess::Options options;
  options.interloper = true;
  UiaTargetProcess interloper(options);
  ASSERT_TRUE(interloper.wait_ready());
  EditorSession session;
  ASSERT_TRUE(session.start());
  auto& tavio = session.tavio;

  std::string text;
  while (text.size() < 3000) text += "abcdefghij";
  tavio.send_raw(json({{"id", "typing"},
                       {"cmd", "plugin:rpa|element_type"},
                       {"args",
                        {{"sessionId", "a"},
                         {"elementHandle", session.view},
                         {"text", text}}}})
                     .dump());
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(::kill(interloper.pid(), SIGUSR1), 0);
  json typed = tavio.wait_answer("typing", 120s);
  ASSERT_TRUE(typed.contains("err")) << typed.dump();
  const std::string message = typed["err"]["message"];
  const auto at = message.find(" of 3000 characters were sent");
  ASSERT_NE(at, std::string::npos) << message;
  const auto digits = message.find_last_not_of("0123456789", at - 1) + 1;
  const std::size_t sent = std::stoul(message.substr(digits, at - digits));
  EXPECT_LT(sent, 3000u) << message;

  // What each window holds once the keys sent have arrived.
  std::string in_editor, in_interloper;
  tavio::testing::eventually(
      [&] {
        if (auto now = session.text()) in_editor = *now;
        in_interloper = interloper_text(interloper);
        return in_editor.size() + in_interloper.size() >= sent;
      },
      20s, 300ms);
  std::cout << "[ typed    ] " << sent << " sent, " << in_editor.size() << " in the editor, "
            << in_interloper.size() << " in the other window\n";
  EXPECT_EQ(in_editor.size() + in_interloper.size(), sent);
  EXPECT_LE(in_interloper.size(), 40u);
  EXPECT_EQ(in_editor, text.substr(0, in_editor.size()));
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

// Characters outside the keyboard's layout typed into an editor that is still working through
// many earlier keys: each arrives as sent, however late the editor reads its keys, and the typing
// is answered ok once the editor shows them.
TEST(RpaDesktopApps, CharactersOutsideTheLayoutArriveAsSentIntoABusyEditor) {
  if (auto why = desktop_unavailable({"/usr/bin/gedit"}); !why.empty()) GTEST_SKIP() << why;
  EditorSession session;
  ASSERT_TRUE(session.start());
  auto& tavio = session.tavio;
  ASSERT_EQ(answer_of(tavio, "element_type", {{"elementHandle", session.view}, {"text", "."}}),
            json({{"ok", nullptr}}));
  std::string earlier;
  while (earlier.size() < 1500) earlier += "abcdefghij";
  const std::string outside = "\u00fcn\u00efc\u00f6d\u00e9 \u2713 \u00df\u00e6\u00f8\u00e5\u20ac";
  for (const std::string& keys : {earlier, earlier.substr(0, 300)}) {
    ASSERT_EQ(answer_of(tavio, "type_text", {{"text", keys}}), json({{"ok", nullptr}}));
    EXPECT_EQ(
        answer_of(tavio, "element_type", {{"elementHandle", session.view}, {"text", outside}}),
        json({{"ok", nullptr}}));
  }
  const std::string expected = "." + earlier + outside + earlier.substr(0, 300) + outside;
  std::string held;
  // The editor's own pace: on a loaded machine one read alone may wait its 20 s for an answer.
  tavio::testing::eventually(
      [&] {
        if (auto now = session.text()) held = *now;
        return held == expected;
      },
      60s, 500ms);
  EXPECT_EQ(held.substr(std::min(held.size(), earlier.size())),
            expected.substr(earlier.size()));
  EXPECT_EQ(held.size(), expected.size());
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

}  // namespace
}  // namespace rpa_busy_targets
