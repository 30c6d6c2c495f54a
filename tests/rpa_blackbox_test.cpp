// The automation plugin through the real program: the session commands (one session at a time,
// ids compared exactly, the error object the page gets, a session left open at exit), the
// pointer, keyboard, screen, window, batch and overlay commands on the simulated platform and on
// the test display, and element search and actions over the test display's accessibility bus.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testing/headless_driver.h"
#include "testing/uia_target_process.h"

namespace {

using nlohmann::json;
using tavio::testing::HeadlessDriver;

// Builds the error object of a failed command. The tests compare it by equality of the whole JSON
// value, so a missing, renamed or additional field in the program's answer fails them as surely as
// a wrong message.
json rpa_error(std::string message, std::string code) {
  return {{"message", std::move(message)}, {"error_code", std::move(code)}};
}

// Walks one program through a fixed sequence of creates and destroys. Each expectation depends on
// the session state the calls before it left, so the calls can't be reordered or split up.
TEST(RpaBlackBox, SessionCommandsKeepOneSessionAndAnswerTheErrorObject) {
  HeadlessDriver tavio;
  // Takes the id as JSON rather than as a string, so that a value of the wrong type can be sent
  // too. The call's own "id" is taken out of the answer, which leaves just "ok" or "err" to
  // compare.
  auto session = [&](std::string_view command, json id) {
    json answer = tavio.call("plugin:rpa|" + std::string(command), {{"sessionId", std::move(id)}});
    answer.erase("id");
    return answer;
  };
  const json not_found = {{"err", rpa_error("Session not found", "RPA_SESSION_NOT_FOUND")}};
  const json already = {
      {"err", rpa_error("A session is already active", "RPA_SESSION_ALREADY_ACTIVE")}};

  EXPECT_EQ(session("destroy_session", "agent-1"), not_found);
  // The refused create must leave no session behind: the create for agent-1 that follows would
  // otherwise be answered as already active.
  EXPECT_EQ(session("create_session", ""),
            json({{"err", rpa_error("Invalid argument: session_id must not be empty",
                                    "RPA_INVALID_ARGUMENT")}}));
  EXPECT_EQ(session("create_session", "agent-1"), json({{"ok", nullptr}}));
  EXPECT_EQ(session("create_session", "agent-2"), already);
  // The same empty id now gets the other error: with a session open, that is reported before the
  // argument is looked at.
  EXPECT_EQ(session("create_session", ""), already);
  // Differs from the open session's id only in the case of one letter. It must neither match nor
  // close the session, which the next call still finds open.
  EXPECT_EQ(session("destroy_session", "Agent-1"), not_found);
  EXPECT_EQ(session("destroy_session", "agent-1"), json({{"ok", nullptr}}));
  EXPECT_EQ(session("destroy_session", "agent-1"), not_found);
  // A value of the wrong type is refused while the arguments are read, so "err" is here a plain
  // string and not the object with message and error_code. No session is open at this point, so
  // the refusal can't come from one.
  EXPECT_EQ(session("create_session", 7),
            json({{"err",
                   "invalid args `sessionId` for command `create_session`: "
                   "invalid type: integer `7`, expected a string"}}));
  // The id may be used again; this session stays open until the program ends.
  EXPECT_EQ(session("create_session", "agent-1"), json({{"ok", nullptr}}));

  // The log is complete only once the program has ended, so the lines on stderr are looked at
  // after finish().
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_NE(exit.stderr_text.find("RPA plugin initialized"), std::string::npos);
  EXPECT_NE(exit.stderr_text.find("App exiting, cleaning up RPA sessions"), std::string::npos);
  // Cleanup must have run for the session left open, not merely been announced.
  EXPECT_EQ(exit.stderr_text.find("cleanup skipped"), std::string::npos);
}

// Sends the arguments just as given. The caller puts in the sessionId itself, which lets the same
// helper serve commands called without one, such as get_capabilities and the overlay commands.
json answer_of(HeadlessDriver& tavio, std::string_view command, json args) {
  json answer = tavio.call("plugin:rpa|" + std::string(command), std::move(args));
  answer.erase("id");
  return answer;
}

TEST(RpaBlackBox, InputScreenAndWindowCommandsOnTheSimulatedPlatform) {
  HeadlessDriver tavio({.env = {{"TAVIO_PLATFORM", "sim"}}});
  auto rpa = [&](std::string_view command, json args) { return answer_of(tavio, command, args); };
  const json null_answer = {{"ok", nullptr}};
  // The simulated screen has a fixed size of 1920 by 1080 at scale 1. The zoom below and the batch
  // screenshot in a later test count on these numbers.
  EXPECT_EQ(rpa("get_capabilities", json::object()),
            json({{"ok", {{"platformSystem", "win32"}, {"screenWidth", 1920},
                          {"screenHeight", 1080}, {"scaleFactor", 1.0}}}}));
  // A well-formed click is still refused while no session is open. The same position is accepted
  // once the session exists.
  EXPECT_EQ(rpa("click", {{"sessionId", "a"}, {"x", 10}, {"y", 20}}),
            json({{"err", rpa_error("Session not found", "RPA_SESSION_NOT_FOUND")}}));
  ASSERT_EQ(rpa("create_session", {{"sessionId", "a"}}), null_answer);
  EXPECT_EQ(rpa("click", {{"sessionId", "a"}, {"x", 10}, {"y", 20}, {"count", 2}}), null_answer);
  // The simulated pointer stays where the double click put it, so the position read back shows
  // that the click reached the platform.
  EXPECT_EQ(rpa("cursor_position", {{"sessionId", "a"}}), json({{"ok", {{"x", 10}, {"y", 20}}}}));
  // The modifier is accepted and the message names just the part of the chord that isn't known,
  // F13.
  EXPECT_EQ(rpa("press_key", {{"sessionId", "a"}, {"chord", "ctrl+F13"}}),
            json({{"err", rpa_error("Invalid argument: Unknown key name: F13",
                                    "RPA_INVALID_ARGUMENT")}}));
  EXPECT_EQ(rpa("wait", {{"sessionId", "a"}, {"durationMs", 0}}), null_answer);
  // The right edge lies far outside the screen and is cut to its width: 1920 - 1918 leaves 2
  // columns, and rows 0 to 3 give a height of 3. A region partly off the screen is thus answered,
  // not refused.
  auto zoom = rpa("zoom", {{"sessionId", "a"}, {"x0", 1918}, {"y0", 0}, {"x1", 5000}, {"y1", 3}});
  EXPECT_EQ(zoom["ok"]["width"], 2);
  EXPECT_EQ(zoom["ok"]["height"], 3);
  EXPECT_EQ(rpa("list_windows", {{"sessionId", "a"}}), json({{"ok", json::array()}}));
  // The handle is 2^32, one more than 32 bits can hold, so it must pass through as a 64-bit
  // number. An unknown window is no error here: the answer is "ok" with canInteract false and the
  // reason beside it.
  EXPECT_EQ(rpa("check_window_capability", {{"sessionId", "a"}, {"windowHandle", 4294967296ull}}),
            json({{"ok", {{"canInteract", false}, {"accessibilityGranted", true},
                          {"currentProcessElevated", false}, {"targetProcessElevated", false},
                          {"targetPid", 0}, {"reason", "WINDOW_NOT_FOUND"}}}}));
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
}

// Checks each input twice where it can: by the program's own answer, and by what the target
// process reports or where the pointer then is.
TEST(RpaBlackBox, DrivesTheTestDisplay) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY (run under scripts/services.sh)";
  tavio::testing::UiaTargetProcess target;
  ASSERT_TRUE(target.wait_ready());
  HeadlessDriver tavio;
  auto rpa = [&](std::string_view command, json args) { return answer_of(tavio, command, args); };
  ASSERT_EQ(rpa("create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  auto entry = target.place("entry");
  ASSERT_TRUE(entry.has_value());
  // The click at the entry's centre also gives it the keyboard focus. type_text names no element,
  // so the text below goes to whatever has the focus.
  EXPECT_EQ(rpa("click", {{"sessionId", "a"}, {"x", entry->centre_x()}, {"y", entry->centre_y()}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(rpa("cursor_position", {{"sessionId", "a"}}),
            json({{"ok", {{"x", entry->centre_x()}, {"y", entry->centre_y()}}}}));
  EXPECT_EQ(rpa("type_text", {{"sessionId", "a"}, {"text", "from tavio"}}), json({{"ok", nullptr}}));
  EXPECT_TRUE(target.wait_line("entry from tavio"));
  auto windows = rpa("list_windows", {{"sessionId", "a"}});
  bool listed = false;
  // Other windows may be open on the display, so it is enough that one entry of the list belongs
  // to the target's process.
  for (const auto& w : windows["ok"]) listed = listed || w["processId"] == target.pid();
  EXPECT_TRUE(listed) << windows.dump();
  auto shot = rpa("screenshot", {{"sessionId", "a"}});
  EXPECT_FALSE(shot["ok"]["base64Png"].get<std::string>().empty());
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
}

TEST(RpaBlackBox, BatchElementAndOverlayCommandsOnTheSimulatedPlatform) {
  HeadlessDriver tavio({.env = {{"TAVIO_PLATFORM", "sim"}}});
  auto rpa = [&](std::string_view command, json args) { return answer_of(tavio, command, args); };
  ASSERT_EQ(rpa("create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  // The actions run in order against the same pointer: the move to (3, 4) is what cursor_position
  // then reports. The third action is one a batch doesn't take, and its failure is told in its own
  // result while the batch as a whole still answers "ok".
  auto batch = rpa("execute_batch",
                   {{"sessionId", "a"},
                    {"actions", {{{"action_type", "move"}, {"x", 3}, {"y", 4}},
                                 {"cursor_position"},
                                 {{"action_type", "find_element"}, {"selector", {{"name", "x"}}}}}}});
  EXPECT_EQ(batch["ok"]["results"],
            json::parse(R"([{"success":true},{"success":true,"cursorPosition":{"x":3,"y":4}},
                {"success":false,"error":"Invalid argument: find_element must be invoked as a standalone tool, not within a batch"}])"));
  EXPECT_EQ(batch["ok"]["screenshot"]["width"], 1920);
  // With a time-out of 0 the search has no time to wait for the element to appear, and the
  // simulated platform has none to offer.
  EXPECT_EQ(rpa("find_element", {{"sessionId", "a"}, {"selector", {{"role", "button"}}},
                                 {"options", {{"timeoutMs", 0}}}}),
            json({{"err", rpa_error("Element not found: handle 0", "RPA_ELEMENT_NOT_FOUND")}}));
  // No search has handed out handle 1 in this session. Using it is answered as stale, a different
  // code from the search that found nothing.
  EXPECT_EQ(rpa("element_click", {{"sessionId", "a"}, {"elementHandle", 1}}),
            json({{"err", rpa_error("Element stale: handle 1", "RPA_ELEMENT_STALE")}}));
  // Agent mode is refused until the overlay has been enabled. The same call succeeds after
  // overlay_set_enabled, so the order of these calls is the point.
  EXPECT_EQ(rpa("overlay_enter_agent_mode", json::object()),
            json({{"err", rpa_error("Overlay not authorized", "RPA_OVERLAY_NOT_AUTHORIZED")}}));
  EXPECT_EQ(rpa("overlay_set_enabled", {{"enabled", true}}), json({{"ok", nullptr}}));
  EXPECT_EQ(rpa("overlay_enter_agent_mode", json::object()), json({{"ok", nullptr}}));
  EXPECT_EQ(rpa("overlay_exit_agent_mode", json::object()), json({{"ok", nullptr}}));
  EXPECT_EQ(rpa("overlay_hide", json::object()), json({{"ok", nullptr}}));
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  EXPECT_NE(exit.stderr_text.find("overlay_enter_agent_mode: exit"), std::string::npos);
}

// The program answers every call before it ends: a batch or a wait that would run on is told
// to stop when the program begins to leave, and answers as stopped.
TEST(RpaBlackBox, LeavingStopsARunningBatchAndAWaitAndAnswersThem) {
  struct Case {
    const char* name;
    bool close_window;  // else: end of input
  };
  // Each round starts its own program, since a program can be left only once.
  for (const Case& c : {Case{"end of input", false}, Case{"window close", true}}) {
    SCOPED_TRACE(c.name);
    HeadlessDriver tavio;
    ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
    // Sent raw because call() would wait for the answer, and this one comes only when the program
    // leaves.
    tavio.send_raw(
        json({{"id", "batch"},
              {"cmd", "plugin:rpa|execute_batch"},
              {"args",
               {{"sessionId", "a"}, {"actions", {{{"action_type", "wait"}, {"seconds", 1e7}}}}}}})
            .dump());
    tavio.send_raw(json({{"id", "wait"},
                         {"cmd", "plugin:rpa|wait"},
                         {"args", {{"sessionId", "a"}, {"durationMs", 300000}}}})
                       .dump());
    // Both are under way once a later call has its answer.
    EXPECT_TRUE(tavio.call("get_cpu_architecture").contains("ok"));
    // In the other case nothing is sent, and finish() alone makes the program leave.
    if (c.close_window) tavio.send_raw(R"({"id":"close","cmd":"plugin:window|close"})");
    // Without the stop the batch would hold the program for 10^7 s: finish() would kill it.
    auto exit = tavio.finish();
    EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
    // The two answers may come in either order and among other lines, so they are picked out by
    // id. One that never came stays null and fails the comparison below.
    json batch;
    json wait;
    for (const auto& line : tavio.output_lines()) {
      if (!line.is_object() || !line.contains("id")) continue;
      if (line["id"] == "batch") batch = line;
      if (line["id"] == "wait") wait = line;
    }
    // The stopped batch still answers "ok" and carries the stop as the failed result of its one
    // action, whereas the stopped wait is answered with "err" as a whole.
    EXPECT_EQ(
        batch["ok"]["results"],
        json::parse(
            R"([{"success":false,"error":"Internal error: batch stopped: the program is exiting"}])"))
        << batch;
    EXPECT_EQ(wait["err"],
              rpa_error("Internal error: wait stopped: the program is exiting", "RPA_INTERNAL"))
        << wait;
  }
}

// Virtual time passes at once: however long the wait, it must neither spin nor pile up steps.
TEST(RpaBlackBox, ALongWaitOnTheSimulatedClockEndsAtOnce) {
  HeadlessDriver tavio({.env = {{"TAVIO_PLATFORM", "sim"}}});
  ASSERT_EQ(answer_of(tavio, "create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  auto batch =
      answer_of(tavio, "execute_batch",
                {{"sessionId", "a"}, {"actions", {{{"action_type", "wait"}, {"seconds", 1e7}}}}});
  // The wait must count as completed, not as stopped: the simulated clock has run through all 10^7
  // seconds.
  EXPECT_EQ(batch["ok"]["results"], json::parse(R"([{"success":true}])")) << batch;
  EXPECT_EQ(batch["ok"]["screenshot"]["width"], 1920);
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
}

TEST(RpaBlackBox, FindsAndActsOnTheTestWindowsElements) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY (run under scripts/services.sh)";
  tavio::testing::UiaTargetProcess::Options options;
  // Asks for a target that shows its elements on the accessibility bus, which the searches below
  // need.
  options.accessible = true;
  tavio::testing::UiaTargetProcess target(options);
  ASSERT_TRUE(target.wait_ready());
  HeadlessDriver tavio;
  auto rpa = [&](std::string_view command, json args) { return answer_of(tavio, command, args); };
  ASSERT_EQ(rpa("create_session", {{"sessionId", "a"}}), json({{"ok", nullptr}}));
  // Stays 0 when no listed window belongs to the target, and the assertion after the loop then
  // ends the test before a search is made with it.
  std::uint64_t window = 0;
  const json windows = rpa("list_windows", {{"sessionId", "a"}});
  for (const auto& w : windows["ok"]) {
    if (w["processId"] == target.pid()) window = w["handle"].get<std::uint64_t>();
  }
  ASSERT_NE(window, 0u);
  // Limiting the search to the target's window keeps an OK button of another application from
  // being found. The handle in the answer is what the element commands take afterwards.
  auto ok = rpa("find_element", {{"sessionId", "a"}, {"selector", {{"role", "button"}, {"name", "OK"}}},
                                 {"options", {{"windowHandle", window}, {"timeoutMs", 10000}}}});
  ASSERT_TRUE(ok.contains("ok")) << ok.dump();
  EXPECT_EQ(ok["ok"]["info"]["role"], "button");
  EXPECT_EQ(rpa("element_click", {{"sessionId", "a"}, {"elementHandle", ok["ok"]["handle"]}}),
            json({{"ok", nullptr}}));
  // The target's own line proves that the button was pressed; the "ok" above only says that the
  // command was carried out.
  EXPECT_TRUE(target.wait_line("clicked OK"));
  auto entry = rpa("find_element", {{"sessionId", "a"}, {"selector", {{"role", "textField"}}},
                                    {"options", {{"windowHandle", window}}}});
  ASSERT_TRUE(entry.contains("ok")) << entry.dump();
  // Sets the text through the element's handle, with no click or typing before it to put the focus
  // there.
  EXPECT_EQ(rpa("element_set_value", {{"sessionId", "a"}, {"elementHandle", entry["ok"]["handle"]},
                                      {"value", "set by tavio"}}),
            json({{"ok", nullptr}}));
  EXPECT_TRUE(target.wait_line("entry set by tavio"));
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
}

}  // namespace
