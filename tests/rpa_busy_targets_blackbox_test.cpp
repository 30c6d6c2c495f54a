// Searches and typing through the real program against targets that do not keep up: stopped
// applications on the accessibility bus, a window that takes the focus during typing, an editor
// still working through earlier keys. What arrived is read back through the accessibility bus.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/eventually.h"
#include "testing/headless_driver.h"
#include "testing/running_program.h"
#include "testing/temp_dir.h"
#include "testing/uia_target_process.h"

// Named: the black-box tests build as one unit, and their helpers must not meet.
namespace rpa_busy_targets {
namespace {

using nlohmann::json;
using tavio::testing::HeadlessDriver;
using tavio::testing::RunningProgram;
using tavio::testing::TempDir;
using tavio::testing::UiaTargetProcess;
using namespace std::chrono_literals;

constexpr const char* kPython = "/usr/bin/python3";

// Why these tests cannot run here, or empty.
std::string missing(std::initializer_list<const char*> programs) {
  if (std::getenv("DISPLAY") == nullptr) return "no DISPLAY (run under scripts/services.sh)";
  if (RunningProgram probe(kPython, {"-c", "import pyatspi"}); probe.wait_exit(20s) != 0) {
    return "python3-pyatspi is not installed";
  }
  for (const char* program : programs) {
    if (::access(program, X_OK) != 0) return std::string(program) + " is not installed";
  }
  return {};
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A Debian application on the accessibility bus, with folders of its own.
class DesktopApp {
 public:
  DesktopApp(std::string program, std::vector<std::string> args)
      : program_(std::move(program), std::move(args),
                 {{"HOME", home_.path().string()},
                  {"XDG_CONFIG_HOME", (home_ / "config").string()},
                  {"XDG_DATA_HOME", (home_ / "data").string()},
                  {"XDG_CACHE_HOME", (home_ / "cache").string()},
                  {"GSETTINGS_BACKEND", "memory"},
                  {"NO_AT_BRIDGE", "0"}}) {}
  pid_t pid() const { return program_.pid(); }

 private:
  TempDir home_{"tavio-busy-target"};
  RunningProgram program_;
};

// Exits 0 once the process has a window on the accessibility bus.
constexpr const char* kOnBus = R"(
import sys, pyatspi
pid = int(sys.argv[1])
sys.exit(0 if any(a is not None and a.get_process_id() == pid and a.childCount > 0
                  for a in pyatspi.Registry.getDesktop(0)) else 1)
)";

bool on_bus(pid_t pid) {
  return tavio::testing::eventually(
      [&] {
        RunningProgram probe(kPython, {"-c", kOnBus, std::to_string(pid)});
        return probe.wait_exit(20s) == 0;
      },
      30s, 300ms);
}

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
  if (auto why = missing({"/usr/bin/galculator"}); !why.empty()) GTEST_SKIP() << why;
  // Each of the three shows a button "7"; the first two are stopped.
  DesktopApp first("/usr/bin/galculator", {});
  ASSERT_TRUE(on_bus(first.pid()));
  DesktopApp second("/usr/bin/galculator", {});
  ASSERT_TRUE(on_bus(second.pid()));
  DesktopApp calculator("/usr/bin/galculator", {});
  ASSERT_TRUE(on_bus(calculator.pid()));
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

}  // namespace
}  // namespace rpa_busy_targets
