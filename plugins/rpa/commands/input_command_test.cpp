// The pointer, scroll, keyboard and wait commands on the simulated platform: which check
// refuses first, with which text, and what reaches the input device.

#include "plugins/rpa/commands/input.h"

#include <gtest/gtest.h>

#include "plugins/rpa/lib/hooks.h"
#include "plugins/rpa/lib/plugin_test_app.h"
#include "testing/log_capture.h"

namespace tavio::rpa {
namespace {

using nlohmann::json;
using test::invalid;
using test::kSessionNotFound;

// Gives each test its own app on the simulated platform with one open session, "s". Tests that
// want an unknown session use "x".
class InputCommandTest : public ::testing::Test {
 protected:
  InputCommandTest() {
    // An EXPECT, because the ASSERT macros return from the function and do not compile in a
    // constructor.
    EXPECT_EQ(app_.call("create_session", {{"sessionId", "s"}}).text, "null");
    // Drops whatever creating the session logged, so a timeline holds only what the test itself
    // caused.
    app_.sim.log->clear();
  }
  // Returns a copy of the entries in the order they were logged; later calls do not change it.
  std::vector<std::string> timeline() const { return app_.sim.log->texts(); }

  test::PluginTestApp app_;
};

// Many rows have more than one wrong value; the expected answer then fixes which check runs first.
// Changing the order of checks in a run_* function or in the backend shows up here.
TEST_F(InputCommandTest, ChecksRunInOrderWithTheirTexts) {
  struct Case {
    std::string command;
    json args;
    std::string answer;
  };
  // The numeric rows sit one step past the limits: 21 clicks, a hold of 10001 ms, a wait of 300001
  // ms. Limits and messages are written out, so changing a constant means changing its row too.
  // The errors about modifiers, key names and button states come from the backend, after the
  // checks of the run_* functions have passed.
  const std::vector<Case> cases = {
      // The session comes first, whatever else is wrong.
      {"click", {{"sessionId", "x"}, {"x", 1}, {"y", 1}, {"count", 0}}, std::string(kSessionNotFound)},
      {"type_text", {{"sessionId", "x"}, {"text", ""}}, std::string(kSessionNotFound)},
      {"scroll", {{"sessionId", "x"}, {"direction", "up"}, {"amount", 0}}, std::string(kSessionNotFound)},
      {"wait", {{"sessionId", "x"}, {"durationMs", 999999999}}, std::string(kSessionNotFound)},
      {"click", {{"sessionId", "s"}, {"x", 1}, {"y", 1}, {"count", 0}},
       invalid("count must be greater than 0")},
      {"click", {{"sessionId", "s"}, {"x", 1}, {"y", 1}, {"count", 21}},
       invalid("count must be at most 20")},
      {"click", {{"sessionId", "s"}, {"x", 1}, {"y", 1}, {"button", "Right"}},
       invalid("Unknown mouse button: Right")},
      {"click", {{"sessionId", "s"}, {"x", 1}, {"y", 1}, {"button", ""}},
       invalid("Unknown mouse button: ")},
      {"click", {{"sessionId", "s"}, {"x", 1}, {"y", 1}, {"button", "x"}, {"modifier", "AltGr"}},
       invalid("Unknown mouse button: x")},
      {"click", {{"sessionId", "s"}, {"x", 1}, {"y", 1}, {"modifier", "AltGr"}},
       invalid("Unknown modifier: altgr")},
      {"click", {{"sessionId", "s"}, {"x", 1}, {"y", 1}, {"modifier", ""}},
       invalid("Unknown modifier: ")},
      {"drag", {{"sessionId", "s"}, {"startX", 0}, {"startY", 0}, {"endX", 1}, {"endY", 1},
                {"button", "LEFT"}},
       invalid("Unknown mouse button: LEFT")},
      {"mouse_button", {{"sessionId", "s"}, {"button", "left"}, {"buttonState", "Down"}},
       invalid("Unknown mouse button state: Down")},
      {"mouse_button", {{"sessionId", "s"}, {"button", "x"}, {"buttonState", "y"}},
       invalid("Unknown mouse button: x")},
      {"scroll", {{"sessionId", "s"}, {"direction", "sideways"}, {"amount", -5}},
       invalid("amount must be greater than 0")},
      {"scroll", {{"sessionId", "s"}, {"direction", "up"}, {"amount", 1}, {"x", 10}, {"y", nullptr}},
       invalid("x and y must both be provided or both omitted")},
      {"scroll", {{"sessionId", "s"}, {"direction", " up"}, {"amount", 1}},
       invalid("Unknown scroll direction:  up")},
      {"scroll", {{"sessionId", "s"}, {"direction", "SIDEWAYS"}, {"amount", 1}},
       invalid("Unknown scroll direction: sideways")},
      {"scroll", {{"sessionId", "s"}, {"direction", "up"}, {"amount", 1}, {"modifier", ""}},
       invalid("Unknown modifier: ")},
      {"type_text", {{"sessionId", "s"}, {"text", ""}}, invalid("text must not be empty")},
      {"press_key", {{"sessionId", "s"}, {"chord", ""}}, invalid("chord must not be empty")},
      {"press_key", {{"sessionId", "s"}, {"chord", " "}}, invalid("Unknown key name: ")},
      {"press_key", {{"sessionId", "s"}, {"chord", "ctrl++a"}}, invalid("Unknown key name: ")},
      {"press_key", {{"sessionId", "s"}, {"chord", "ctrl+F13"}}, invalid("Unknown key name: F13")},
      {"hold_key", {{"sessionId", "s"}, {"key", ""}, {"durationMs", 5}},
       invalid("key must not be empty")},
      {"hold_key", {{"sessionId", "s"}, {"key", "shift"}, {"durationMs", 10001}},
       invalid("durationMs must be at most 10000")},
      {"hold_key", {{"sessionId", "s"}, {"key", "Shift "}, {"durationMs", 5}},
       invalid("Unknown key name: Shift ")},
      {"wait", {{"sessionId", "s"}, {"durationMs", 300001}},
       invalid("durationMs must be at most 300000")},
  };
  for (const auto& c : cases) {
    // The rows share the same assertions, so a failure could not be placed without the command and
    // its arguments.
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto answer = app_.call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.answer);
  }
  // Every refusal came before any input.
  EXPECT_EQ(timeline(), std::vector<std::string>{});
  // An empty timeline would not reveal a driver that was opened and then got no input, so the
  // count of opened drivers is tested as well.
  EXPECT_EQ(app_.sim.input->drivers_opened(), 0);
}

// These calls fail while their arguments are being taken, before the session or any limit is
// looked at, and so before a backend exists.
TEST_F(InputCommandTest, IntegersMustBeIntegersInRange) {
  // A number written with a fraction is refused even when whole, as 5.0 is. 2147483648 is one more
  // than a signed 32-bit integer holds, 4294967296 one more than an unsigned one, and -1 does not
  // fit an unsigned count or duration. Null is no value for a required argument, be it a
  // coordinate or the button of mouse_button.
  const std::vector<std::pair<std::string, json>> cases = {
      {"click", {{"sessionId", "s"}, {"x", 1.5}, {"y", 1}}},
      {"click", {{"sessionId", "s"}, {"x", 5.0}, {"y", 1}}},
      {"click", {{"sessionId", "s"}, {"x", 2147483648LL}, {"y", 1}}},
      {"click", {{"sessionId", "s"}, {"x", 1}, {"y", 1}, {"count", -1}}},
      {"click", {{"sessionId", "s"}, {"x", 1}, {"y", 1}, {"count", 4294967296LL}}},
      {"click", {{"sessionId", "s"}, {"x", 1}, {"y", nullptr}}},
      {"hold_key", {{"sessionId", "s"}, {"key", "a"}, {"durationMs", -1}}},
      {"mouse_button", {{"sessionId", "s"}, {"button", nullptr}, {"buttonState", "up"}}},
  };
  for (const auto& [command, args] : cases) {
    SCOPED_TRACE(args.dump());
    auto answer = app_.call(command, args);
    EXPECT_FALSE(answer.ok);
    // Only the beginning is compared, since the rest depends on the argument. The answer is JSON
    // text, hence the leading quotation mark.
    EXPECT_TRUE(answer.text.starts_with("\"invalid args `")) << answer.text;
  }
  EXPECT_EQ(app_.sim.input->drivers_opened(), 0);
}

// Pairs calls that succeed with the exact operations the device gets, in order. All rows run
// against one simulated device, so the cursor position carries over from row to row.
TEST_F(InputCommandTest, WhatReachesTheDevice) {
  struct Case {
    std::string command;
    json args;
    std::vector<std::string> timeline;
  };
  // Some rules the rows fix: a modifier goes down once around all clicks, not once for each; a
  // drag to its own starting point still moves twice; up is a negative wheel step and right a
  // positive one; tab and newline split typed text into pieces with key clicks between them;
  // modifiers of a chord go down first wherever they stand ("a+ctrl" presses ctrl before a) and
  // come up in reverse order; a hold of 0 ms has no sleep.
  const std::vector<Case> cases = {
      {"click", {{"sessionId", "s"}, {"x", 10}, {"y", 20}, {"button", nullptr}},
       {"move 10,20", "sleep 50ms", "button left click", "sleep 50ms"}},
      {"click", {{"sessionId", "s"}, {"x", 10}, {"y", 20}, {"count", 2}, {"modifier", "CTRL"},
                 {"button", "right"}},
       {"move 10,20", "sleep 50ms", "key ctrl down", "button right click", "sleep 50ms",
        "button right click", "sleep 50ms", "key ctrl up"}},
      {"move_mouse", {{"sessionId", "s"}, {"x", -5}, {"y", 7}}, {"move 0,7"}},
      {"drag", {{"sessionId", "s"}, {"startX", 1}, {"startY", 2}, {"endX", 1}, {"endY", 2},
                {"button", "middle"}},
       {"move 1,2", "sleep 50ms", "button middle down", "sleep 50ms", "move 1,2", "sleep 50ms",
        "button middle up"}},
      {"scroll", {{"sessionId", "s"}, {"direction", "UP"}, {"amount", 3}, {"x", 5}, {"y", 6}},
       {"move 5,6", "wheel vertical -3"}},
      {"scroll", {{"sessionId", "s"}, {"direction", "Right"}, {"amount", 2}, {"modifier", "shift"}},
       {"key shift down", "wheel horizontal 2", "key shift up"}},
      {"type_text", {{"sessionId", "s"}, {"text", "a\tb\nc"}},
       {"text a", "key tab click", "text b", "key enter click", "text c"}},
      {"press_key", {{"sessionId", "s"}, {"chord", " Ctrl + Shift+t"}},
       {"key ctrl down", "key shift down", "key t click", "key shift up", "key ctrl up"}},
      {"press_key", {{"sessionId", "s"}, {"chord", "a+ctrl"}},
       {"key ctrl down", "key a click", "key ctrl up"}},
      {"hold_key", {{"sessionId", "s"}, {"key", "shift"}, {"durationMs", 1500}},
       {"key shift down", "sleep 1500ms", "key shift up"}},
      {"hold_key", {{"sessionId", "s"}, {"key", "F5"}, {"durationMs", 0}},
       {"key f5 down", "key f5 up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    // The log grows with each call, so without this a row would also see the operations of the
    // rows before it.
    app_.sim.log->clear();
    auto answer = app_.call(c.command, c.args);
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(timeline(), c.timeline);
  }
  // Looks at the balance after all rows together: each key that went down has come up again. The
  // extra parentheses keep the comma of the map type from splitting the macro's arguments.
  EXPECT_EQ(app_.sim.input->held_keys(), (std::map<std::string, int>{}));
  EXPECT_EQ(app_.sim.input->drivers_open(), 0);
  // 5,6 comes from the scroll row with a point. The rows after it move nothing, which also shows
  // that scrolling without a point leaves the cursor alone. A new row with a move after that one
  // would change this answer.
  EXPECT_EQ(app_.call("cursor_position", {{"sessionId", "s"}}).text, R"({"x":5,"y":6})");
}

// Makes one operation fail at a time and checks both sides: the caller gets that operation's
// error, and whatever was pressed before it is let go.
TEST_F(InputCommandTest, WhatWasPressedIsReleasedAfterAFailedStep) {
  // A click that fails with the modifier down still releases the modifier.
  app_.sim.input->fail_next("button left click", "device unplugged");
  auto clicked = app_.call("click", {{"sessionId", "s"}, {"x", 3}, {"y", 4}, {"modifier", "alt"}});
  EXPECT_EQ(clicked.text, test::platform_error("sim error: device unplugged"));
  // A failed operation is not logged. The timeline therefore goes from alt down straight to alt
  // up, with neither the click nor the pause that would follow it.
  EXPECT_EQ(timeline(), (std::vector<std::string>{"move 3,4", "sleep 50ms", "key alt down",
                                                  "key alt up"}));
  EXPECT_EQ(app_.sim.input->held_keys(), (std::map<std::string, int>{}));

  // A drag whose move to the end fails still releases the button and reports the move.
  app_.sim.log->clear();
  app_.sim.input->fail_next("move 9,9", "pointer lost");
  auto dragged = app_.call("drag", {{"sessionId", "s"}, {"startX", 1}, {"startY", 1},
                                    {"endX", 9}, {"endY", 9}});
  EXPECT_EQ(dragged.text, test::platform_error("sim error: pointer lost"));
  // The two sleeps in a row stand on either side of the failed move, which left no entry. The drag
  // thus goes on through its last pause to the release, and the error of the move is kept for the
  // answer.
  EXPECT_EQ(timeline(), (std::vector<std::string>{"move 1,1", "sleep 50ms", "button left down",
                                                  "sleep 50ms", "sleep 50ms",
                                                  "button left up"}));
  EXPECT_TRUE(app_.sim.input->pressed_buttons().empty());

  // A chord broken halfway leaves no modifier down: closing the driver lets go.
  app_.sim.log->clear();
  // "key t" is enough to hit the operation, which would be logged as "key t click" on success.
  app_.sim.input->fail_next("key t", "stuck");
  auto chord = app_.call("press_key", {{"sessionId", "s"}, {"chord", "ctrl+t"}});
  EXPECT_EQ(chord.text, test::platform_error("sim error: stuck"));
  EXPECT_EQ(timeline(), (std::vector<std::string>{"key ctrl down", "key ctrl up"}));

  // Here opening the driver fails, before any operation, and the message names the opening instead
  // of an operation.
  app_.sim.input->fail_open("no display");
  EXPECT_EQ(app_.call("move_mouse", {{"sessionId", "s"}, {"x", 1}, {"y", 1}}).text,
            test::platform_error("sim::open failed: no display"));
}

// A press made by mouse_button outlives its call, so the release is tied to the session:
// destroying it lets go of what is still down.
TEST_F(InputCommandTest, ButtonsLeftDownGoUpWhenTheSessionEnds) {
  EXPECT_EQ(app_.call("mouse_button", {{"sessionId", "s"}, {"button", "right"},
                                       {"buttonState", "down"}}).text,
            "null");
  EXPECT_EQ(app_.sim.input->pressed_buttons(), std::set{MouseButton::right});
  // Still down after the call, as asked.
  EXPECT_EQ(app_.call("cursor_position", {{"sessionId", "s"}}).text, R"({"x":0,"y":0})");
  // The cursor_position call had a backend of its own, and neither making nor destroying that one
  // released the button.
  EXPECT_EQ(app_.sim.input->pressed_buttons(), std::set{MouseButton::right});
  EXPECT_EQ(app_.call("destroy_session", {{"sessionId", "s"}}).text, "null");
  EXPECT_TRUE(app_.sim.input->pressed_buttons().empty());
  EXPECT_EQ(timeline().back(), "button right up");

  // A button released by the page is not released twice.
  EXPECT_EQ(app_.call("create_session", {{"sessionId", "t"}}).text, "null");
  // Down followed by up leaves session "t" with nothing to release. A new session is needed
  // because "s" has been destroyed above.
  for (const char* state : {"down", "up"}) {
    EXPECT_EQ(app_.call("mouse_button", {{"sessionId", "t"}, {"button", "left"},
                                         {"buttonState", state}}).text,
              "null");
  }
  // Removes the page's own press and release from the log, so an entry that appears afterwards
  // could only be a second release.
  app_.sim.log->clear();
  EXPECT_EQ(app_.call("destroy_session", {{"sessionId", "t"}}).text, "null");
  EXPECT_EQ(timeline(), std::vector<std::string>{});
}

// The session is still open here, so the release has to come from handling the exit event and not
// from destroying the session.
TEST_F(InputCommandTest, ButtonsLeftDownGoUpAtExit) {
  EXPECT_EQ(app_.call("mouse_button", {{"sessionId", "s"}, {"button", "middle"},
                                       {"buttonState", "down"}}).text,
            "null");
  testing::LogCapture logs;
  // Passes the event straight to the handler without ending the app, so the device can still be
  // examined. The expected count is 1 because only the middle button is down.
  rpa_on_event(app_.run->app(), shell::run_events::Exit{0});
  EXPECT_TRUE(app_.sim.input->pressed_buttons().empty());
  EXPECT_TRUE(logs.contains("released 1 held buttons and keys"));
}

// The enter line is written even if the session is unknown, the exit line only once the step has
// run. The click on "x" therefore leaves a single line, while the click with count 0 gets as far
// as its check and ends with success=false.
TEST_F(InputCommandTest, TraceLinesOfClickMoveAndTypeText) {
  testing::LogCapture logs;
  app_.call("click", {{"sessionId", "x"}, {"x", 1}, {"y", 2}});
  app_.call("click", {{"sessionId", "s"}, {"x", 1}, {"y", 2}, {"count", 0}, {"button", "left"}});
  app_.call("move_mouse", {{"sessionId", "s"}, {"x", 3}, {"y", 4}});
  // One character, but two bytes in UTF-8: the expected len=2 shows that the trace counts bytes.
  app_.call("type_text", {{"sessionId", "s"}, {"text", "é"}});
  // wait passes no trace, so this call must add no line and the list ends with type_text.
  app_.call("wait", {{"sessionId", "s"}, {"durationMs", 0}});
  auto trace = test::trace_lines(logs);
  EXPECT_EQ(trace, (std::vector<std::string>{
                       "click: enter x=1 y=2 button=None",
                       "click: enter x=1 y=2 button=Some(\"left\")",
                       "click: exit success=false",
                       "move_mouse: enter x=3 y=4",
                       "move_mouse: exit success=true",
                       "type_text: enter len=2",
                       "type_text: exit success=true",
                   }));
}

// Only a lower bound is tested, because a loaded machine may answer later. The steady clock is
// used since it cannot be set back during the measurement.
TEST_F(InputCommandTest, WaitAnswersAfterItsTime) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(app_.call("wait", {{"sessionId", "s"}, {"durationMs", 120}}).text, "null");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
  // There is no minimum: a wait of 0 is valid and answered like any other.
  EXPECT_EQ(app_.call("wait", {{"sessionId", "s"}, {"durationMs", 0}}).text, "null");
}

// Keys only: what each batch of typing sent.
class TypedBatches final : public InputBackend {
 public:
  // The interface demands these operations, but the typing under test does not call them, so they
  // merely report success.
  RpaResult<> click(std::int32_t, std::int32_t, MouseButton, std::uint32_t,
                    const std::optional<std::string>&) override {
    return {};
  }
  RpaResult<> move_mouse(std::int32_t, std::int32_t) override { return {}; }
  RpaResult<> drag(std::int32_t, std::int32_t, std::int32_t, std::int32_t, MouseButton) override {
    return {};
  }
  // Succeeds each time, so in the test below only the focus checks can end the typing.
  RpaResult<> type_text(const std::string& text) override {
    batches.push_back(text);
    return {};
  }
  RpaResult<> press_key(const std::string&) override { return {}; }
  RpaResult<> hold_key(const std::string&, std::uint64_t) override { return {}; }
  RpaResult<> scroll(ScrollDirection, std::int32_t, std::optional<std::int32_t>,
                     std::optional<std::int32_t>, const std::optional<std::string>&) override {
    return {};
  }
  RpaResult<> mouse_button(MouseButton, const std::string&) override { return {}; }
  RpaResult<CursorPosition> cursor_position() override { return CursorPosition{}; }
  RpaResult<std::u32string> outside_layout(const std::string&) override {
    return std::u32string();
  }
  // One entry for each type_text call, which makes its size the number of batches sent.
  std::vector<std::string> batches;
};

// A busy application leaves a focus check unanswered now and then: the typing waits for its
// answer instead of ending as if the focus had left; only what the checks said ends it.
TEST(TypingWhileFocused, EndsOnlyWhereTheFocusIsKnownElsewhereOrStaysUnanswered) {
  // Has to be a timeout: this is the one kind of error after which the focus is asked again.
  const auto unanswered = std::unexpected(RpaError::timeout("its application did not answer"));
  using Answer = RpaResult<bool>;
  struct Case {
    std::string name;
    // The text is made of the letter "a" alone, so bytes and characters agree in these counts.
    std::size_t characters;
    std::vector<Answer> checks;  // in order; the last repeats
    std::size_t batches;
    std::string error;  // empty: typed whole
  };
  // 100 characters make batches of 40, 40 and 20. Three unanswered checks and then true use up
  // exactly the four asks allowed after the first batch, and the repeated true covers the later
  // ones. With no answer at all, typing ends after that batch with 40 sent. When the focus is gone
  // after the last batch, 40 of 40 is still an error, but the words about the rest are missing.
  const std::vector<Case> cases = {
      {"held throughout", 100, {true}, 3, ""},
      {"unanswered three times, then held", 100, {unanswered, unanswered, unanswered, true}, 3, ""},
      {"never answered", 100, {unanswered}, 1,
       "the keyboard focus could not be confirmed (Timeout: its application did not answer) "
       "while typing: 40 of 100 characters were sent (the last 40 perhaps to another window) "
       "and the rest was not"},
      {"left after the second batch", 100, {true, false}, 2,
       "the keyboard focus left the element while typing: 80 of 100 characters were sent (the "
       "last 40 perhaps to another window) and the rest was not"},
      {"left after the last batch", 40, {false}, 1,
       "the keyboard focus left the element while typing: 40 of 40 characters were sent (the "
       "last 40 perhaps to another window)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TypedBatches input;
    std::size_t asked = 0;
    const auto typed = run_type_text_while_focused(input, std::string(c.characters, 'a'), [&] {
      // Stops at the last entry, so {true} answers each check. `asked` counts calls, not batches:
      // repeats after a timeout also move it on.
      return c.checks[std::min(asked++, c.checks.size() - 1)];
    });
    EXPECT_EQ(input.batches.size(), c.batches);
    if (c.error.empty()) {
      // What follows << is evaluated only when the expectation fails, and only then does `typed`
      // hold an error to display.
      EXPECT_TRUE(typed.has_value()) << typed.error().display();
    } else {
      // Ends the test here if typing succeeded, because error() on the next line is valid only for
      // a failed result.
      ASSERT_FALSE(typed.has_value());
      // The prefix comes from the kind of the error: even checks that timed out end as a platform
      // error, with the timeout quoted inside its text.
      EXPECT_EQ(typed.error().display(), "Platform error: " + c.error);
    }
  }
}

}  // namespace
}  // namespace tavio::rpa
