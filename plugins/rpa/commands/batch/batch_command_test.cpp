// "execute_batch" on the simulated platform: the refusals before anything runs, the timeline
// of a batch (spacing, Wait, the automatic capture 2 s after the last action), the per-action
// checks, the trace lines, and a batch that stops when its session goes or the program leaves.

#include "plugins/rpa/commands/batch/batch_command.h"

#include <gtest/gtest.h>

#include <numeric>

#include "plugins/rpa/commands/batch/batch_runner.h"
#include "plugins/rpa/lib/hooks.h"
#include "plugins/rpa/lib/plugin_test_app.h"
#include "testing/log_capture.h"

namespace tavio::rpa {
namespace {

using nlohmann::json;
using test::invalid;
using test::kSessionNotFound;

// Builds one entry of the actions list: action("click", {{"x", 1}}) gives
// {"action_type":"click","x":1}. The type is written last and so replaces an "action_type" among
// the fields.
json action(std::string_view type, json fields = json::object()) {
  fields["action_type"] = type;
  return fields;
}

// Each test gets its own simulated app with session "s" already open. The event log is emptied
// after the session is created, so a timeline holds only what the test itself caused.
class BatchCommandTest : public ::testing::Test {
 protected:
  BatchCommandTest() {
    EXPECT_EQ(app_.call("create_session", {{"sessionId", "s"}}).text, "null");
    app_.sim.log->clear();
  }
  // Returns the answer unjudged, so that refusals can go through it as well; results_of is for
  // batches expected to succeed as a command, even when single actions in them fail.
  test::Answer batch(json actions, std::string_view session = "s") {
    return app_.call("execute_batch", {{"sessionId", session}, {"actions", std::move(actions)}});
  }
  // The answer's "results", and whether it carried an image.
  std::pair<std::string, bool> results_of(const test::Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.text;
    // An ordered parse keeps the keys as the command wrote them. The plain json type would sort
    // "error" before "success", and the literal results in the tests would no longer match.
    auto parsed = nlohmann::ordered_json::parse(answer.text);
    return {parsed["results"].dump(), parsed.contains("screenshot")};
  }
  std::vector<std::string> timeline() const { return app_.sim.log->texts(); }
  // Virtual time since the clock began, which moves with simulated sleeps and not with the
  // machine's speed, so tests can compare it exactly.
  std::chrono::milliseconds now() const { return app_.sim.clock->elapsed(); }

  test::PluginTestApp app_;
};

TEST_F(BatchCommandTest, RefusalsBeforeAnythingRuns) {
  // One more than the limit of 100; HundredActionsAreAccepted covers the other side of the
  // boundary.
  json many = json::array();
  for (int i = 0; i < 101; ++i) many.push_back(action("cursor_position"));
  struct Case {
    std::string_view label;
    json actions;
    std::string session;
    std::string answer;
  };
  // The first two rows break two rules at once and pin the order of the checks: the session is
  // judged before the size of the list.
  const std::vector<Case> cases = {
      {"wrong session, empty list", json::array(), "x", std::string(kSessionNotFound)},
      {"wrong session, 101 actions", many, "x", std::string(kSessionNotFound)},
      {"empty list", json::array(), "s", invalid("actions array must not be empty")},
      {"101 actions", many, "s", invalid("batch size 101 exceeds limit 100")},
      {"zoom in the middle",
       json::array({action("move", {{"x", 1}, {"y", 2}}),
                    action("zoom", {{"region", {0, 0, 10, 10}}}), action("click")}),
       "s", invalid("zoom is not supported as an intermediate batch action")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new capture for each row, so the trace compared below holds the lines of this call alone.
    testing::LogCapture logs;
    EXPECT_EQ(batch(c.actions, c.session).text, c.answer);
    EXPECT_EQ(timeline(), std::vector<std::string>{});
    auto trace = test::trace_lines(logs);
    // The enter line is the only one: a refused batch is traced with its action count, even under
    // a wrong session, but never reaches "running actions".
    EXPECT_EQ(trace, std::vector<std::string>{"execute_batch: enter action_count=" +
                                              std::to_string(c.actions.size())});
  }
  // A list that does not decode is the shell's refusal of the argument.
  auto bad = batch(json::array({action("screenshot"), nullptr}));
  // One null entry refuses the whole list, although the screenshot before it is valid. Decoding
  // comes before the session and size checks, and its message names the argument.
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text,
            json("invalid args `actions` for command `execute_batch`: invalid type: "
                 "null, expected internally tagged enum ToolAction")
                .dump());
}

TEST_F(BatchCommandTest, HundredActionsAreAccepted) {
  json hundred = json::array();
  // Reading the cursor position takes no virtual time, so the total checked below comes from the
  // spacing and the capture delay alone: 99 * 150 + 2000 = 16850 ms.
  for (int i = 0; i < 100; ++i) hundred.push_back(action("cursor_position"));
  auto [results, image] = results_of(batch(hundred));
  EXPECT_EQ(json::parse(results).size(), 100u);
  EXPECT_TRUE(image);
  // 99 gaps of 150 ms, then the automatic capture 2 s later.
  EXPECT_EQ(now(), std::chrono::milliseconds(99 * 150 + 2000));
}

TEST_F(BatchCommandTest, TimelineOfSpacingWaitsAndTheAutomaticCapture) {
  struct Case {
    std::string_view label;
    json actions;
    std::vector<std::string> timeline;  // before the automatic capture's delay
  };
  // A click settles for 50 ms before and after the button, and the 150 ms gap comes on top, only
  // between two actions. A wait replaces the gap on both of its sides and sleeps in slices: 0.5 s
  // becomes two of 250 ms. A wait of 0.0004 s truncates to 0 ms and leaves no entry at all.
  const std::vector<Case> cases = {
      {"two clicks 150 ms apart",
       json::array({action("click", {{"x", 1}, {"y", 1}}), action("click", {{"x", 2}, {"y", 2}})}),
       {"move 1,1", "sleep 50ms", "button left click", "sleep 50ms", "sleep 150ms", "move 2,2",
        "sleep 50ms", "button left click", "sleep 50ms"}},
      {"no spacing next to a wait",
       json::array({action("move", {{"x", 1}, {"y", 1}}), action("wait", {{"seconds", 0.5}}),
                    action("move", {{"x", 2}, {"y", 2}})}),
       {"move 1,1", "sleep 250ms", "sleep 250ms", "move 2,2"}},
      {"tiny and negative-zero waits sleep nothing",
       json::array({action("wait", {{"seconds", 0.0004}}), action("wait", {{"seconds", -0.0}})}),
       {}},
      {"drag always with the left button",
       json::array({action("drag", {{"start_x", 1}, {"start_y", 2}, {"end_x", 3}, {"end_y", 4}})}),
       {"move 1,2", "sleep 50ms", "button left down", "sleep 50ms", "move 3,4", "sleep 50ms",
        "button left up"}},
      {"a screenshot in the middle captures nothing",
       json::array({action("screenshot"), action("key", {{"text", "ctrl+a"}})}),
       {"sleep 150ms", "key ctrl down", "key a click", "key ctrl up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The rows share one app, so the log of the row before has to go first.
    app_.sim.log->clear();
    const int captures_before = app_.sim.screen->captures();
    auto [results, image] = results_of(batch(c.actions));
    EXPECT_TRUE(image);
    // Exactly one more capture for each row, the automatic one. For the row with a screenshot in
    // the middle this shows that the entry succeeds without taking a picture.
    EXPECT_EQ(app_.sim.screen->captures(), captures_before + 1);
    auto expected = c.timeline;
    // 2000 ms in slices of 250 ms makes eight entries, logged after the actions' own.
    for (int i = 0; i < 8; ++i) expected.push_back("sleep 250ms");  // the 2 s before the capture
    EXPECT_EQ(timeline(), expected);
    EXPECT_EQ(json::parse(results).size(), c.actions.size());
  }
}

TEST_F(BatchCommandTest, AFinalScreenshotOrZoomIsTheImageWithoutTheDelay) {
  auto [results, image] = results_of(batch(json::array({action("move", {{"x", 5}, {"y", 5}}),
                                                        action("screenshot")})));
  EXPECT_EQ(results, R"([{"success":true},{"success":true}])");
  EXPECT_TRUE(image);
  // The usual gap before the last action stays, but the eight 250 ms slices of the automatic
  // capture are absent: the requested image is taken at once.
  EXPECT_EQ(timeline(), (std::vector<std::string>{"move 5,5", "sleep 150ms"}));

  app_.sim.log->clear();
  auto zoomed = batch(json::array({action("move", {{"x", 5}, {"y", 5}}),
                                   action("zoom", {{"region", {10, 20, 110, 70}}})}));
  // The same rectangle through the standalone command: the batch's region {10, 20, 110, 70} is x0,
  // y0, x1, y1, two corners rather than a corner and a size.
  auto direct = app_.call("zoom", {{"sessionId", "s"}, {"x0", 10}, {"y0", 20}, {"x1", 110}, {"y1", 70}});
  ASSERT_TRUE(zoomed.ok && direct.ok) << zoomed.text;
  EXPECT_EQ(json::parse(zoomed.text)["screenshot"], json::parse(direct.text));
  // The log was not cleared between the two calls, so this also shows that the direct zoom adds no
  // sleep or input.
  EXPECT_EQ(timeline(), (std::vector<std::string>{"move 5,5", "sleep 150ms"}));
}

TEST_F(BatchCommandTest, TheFirstFailureEndsTheBatchAndTheCaptureFollows) {
  const std::string find_refused =
      "Invalid argument: find_element must be invoked as a standalone tool, not within a batch";
  struct Case {
    std::string_view label;
    json actions;
    std::string results;
  };
  // The results end with the failing entry, and actions after it get none: three actions in the
  // first row give two results. The held key with both an empty text and negative seconds pins
  // which error wins. Button names are matched by case, so "Left" is unknown. The last row has no
  // failure and shows the extra key that a cursor position adds to its entry.
  const std::vector<Case> cases = {
      {"find element is refused in a batch",
       json::array({action("click", {{"x", 1}, {"y", 1}}),
                    action("find_element", {{"selector", {{"name", "OK"}}}}),
                    action("type", {{"text", "never typed"}})}),
       R"([{"success":true},{"success":false,"error":")" + find_refused + R"("}])"},
      {"negative seconds",
       json::array({action("wait", {{"seconds", -1}}), action("click")}),
       R"([{"success":false,"error":"Invalid argument: seconds must be non-negative"}])"},
      {"seconds before the key's text",
       json::array({action("hold_key", {{"text", ""}, {"seconds", -1}})}),
       R"([{"success":false,"error":"Invalid argument: seconds must be non-negative"}])"},
      {"empty type text",
       json::array({action("type", {{"text", ""}})}),
       R"([{"success":false,"error":"Invalid argument: text must not be empty"}])"},
      {"empty chord",
       json::array({action("key", {{"text", ""}})}),
       R"([{"success":false,"error":"Invalid argument: chord must not be empty"}])"},
      {"empty held key",
       json::array({action("hold_key", {{"text", ""}, {"seconds", 1}})}),
       R"([{"success":false,"error":"Invalid argument: key must not be empty"}])"},
      {"x without y",
       json::array({action("click", {{"x", 1}})}),
       R"([{"success":false,"error":"Invalid argument: x and y must both be provided or both omitted"}])"},
      {"count zero",
       json::array({action("click", {{"count", 0}})}),
       R"([{"success":false,"error":"Invalid argument: count must be greater than 0"}])"},
      {"unknown button",
       json::array({action("mouse_button", {{"button", "Left"}, {"state", "down"}})}),
       R"([{"success":false,"error":"Invalid argument: Unknown mouse button: Left"}])"},
      {"a cursor position entry",
       json::array({action("move", {{"x", 7}, {"y", 8}}), action("cursor_position")}),
       R"([{"success":true},{"success":true,"cursorPosition":{"x":7,"y":8}}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    app_.sim.log->clear();
    auto [results, image] = results_of(batch(c.actions));
    EXPECT_EQ(results, c.results);
    // A failed action ends the list but not the command: the image still comes, showing the screen
    // as the batch left it.
    EXPECT_TRUE(image);
  }
  EXPECT_TRUE(std::ranges::none_of(timeline(), [](const std::string& e) {
    return e.starts_with("text");
  }));
}

TEST_F(BatchCommandTest, FailedCapturesLoseOnlyTheImage) {
  // The final screenshot fails: its entry fails, and the automatic capture still comes.
  app_.sim.screen->fail_listing("display gone");
  auto [results, image] = results_of(batch(json::array({action("screenshot")})));
  EXPECT_EQ(results,
            R"([{"success":false,"error":"Platform error: sim monitor list failed: display gone"}])");
  EXPECT_TRUE(image);

  // The automatic capture fails: no "screenshot" key, a warning, and the command succeeds.
  testing::LogCapture logs;
  platform::uia::sim::SimMonitorSpec failing;
  failing.capture_fault = "black";
  // This fault belongs to the monitor itself. The batch below only moves the pointer, so the
  // automatic capture is the one step that runs into it.
  app_.sim.screen->set_monitors({failing});
  auto answer = batch(json::array({action("move", {{"x", 1}, {"y", 1}})}));
  EXPECT_TRUE(answer.ok);
  // The whole answer is compared, which proves the "screenshot" key is left out and not sent as
  // null or empty.
  EXPECT_EQ(answer.text, R"({"results":[{"success":true}]})");
  EXPECT_TRUE(logs.contains("Auto-screenshot failed: Platform error:"));
}

TEST_F(BatchCommandTest, TraceLinesShowTypedTextOnlyAsItsLength) {
  testing::LogCapture logs;
  results_of(batch(json::array({action("type", {{"text", "Jane Doe 1970"}}), action("screenshot")})));
  // The typed text has 13 characters, 4 + 1 + 3 + 1 + 4, one byte each, hence <13 bytes>. is_last
  // is true for the final screenshot alone, and no automatic capture follows it.
  EXPECT_EQ(test::trace_lines(logs),
            (std::vector<std::string>{
                "execute_batch: enter action_count=2",
                "execute_batch: running actions",
                "run_action: enter action=Type { text: <13 bytes> } is_last=false",
                "run_action: exit success=true",
                "run_action: enter action=Screenshot is_last=true",
                "run_action: exit success=true",
                "execute_batch: actions done",
                "execute_batch: exit",
            }));
  // Goes through every captured record and its fields, not only the trace lines above, since the
  // text could also slip out through a structured field or another message.
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.message.find("Jane"), std::string::npos) << record.message;
    for (const auto& field : record.fields) EXPECT_EQ(field.value.find("Jane"), std::string::npos);
  }
}

TEST_F(BatchCommandTest, DestroyingTheSessionStopsALongWait) {
  // "During" the wait (virtual time), the page destroys the session.
  std::atomic<bool> destroyed = false;
  // The hook runs after a simulated sleep, while the batch is still inside its wait. This puts the
  // destruction at a fixed point of virtual time without a second thread having to hit the right
  // moment.
  app_.sim.clock->after_sleep([&](std::chrono::milliseconds at) {
    // The exchange lets the destruction happen once. Later sleeps would otherwise ask again for a
    // session that is already gone, and the expected "null" would fail.
    if (at >= std::chrono::seconds(1) && !destroyed.exchange(true)) {
      EXPECT_EQ(app_.call("destroy_session", {{"sessionId", "s"}}).text, "null");
    }
  });
  auto [results, image] = results_of(batch(json::array({action("move", {{"x", 1}, {"y", 1}}),
                                                        action("wait", {{"seconds", 600}}),
                                                        action("move", {{"x", 2}, {"y", 2}})})));
  // The hook refers to a local of this test, while the app and its clock belong to the fixture and
  // outlive it, so the hook is taken out before the test returns.
  app_.sim.clock->after_sleep(nullptr);
  // The interrupted wait carries the session's error as its own entry, and the second move has no
  // entry.
  EXPECT_EQ(results, R"([{"success":true},{"success":false,"error":"Session not found"}])");
  // Unlike an ordinary failed action, a stopped batch takes no automatic capture: the session it
  // would belong to is gone.
  EXPECT_FALSE(image);
  // The session goes at about 1 s of a 600 s wait. The bound shows that the rest of the wait is
  // dropped, and leaves no room for the 2 s delay of an automatic capture either.
  EXPECT_LT(now(), std::chrono::seconds(2));
  EXPECT_EQ(std::ranges::count(timeline(), std::string("move 2,2")), 0);
}

TEST_F(BatchCommandTest, DestroyingTheSessionBetweenActionsStopsTheRest) {
  std::atomic<bool> destroyed = false;
  app_.sim.clock->after_sleep([&](std::chrono::milliseconds) {
    if (!destroyed.exchange(true)) {
      EXPECT_EQ(app_.call("destroy_session", {{"sessionId", "s"}}).text, "null");
    }
  });
  // The first sleep is the click's own settle pause; the next action never starts.
  auto [results, image] = results_of(batch(json::array({action("click", {{"x", 1}, {"y", 1}}),
                                                        action("move", {{"x", 2}, {"y", 2}})})));
  app_.sim.clock->after_sleep(nullptr);
  // The click had already been made when the session went during its pause, so it still counts as
  // a success. The error falls on the move, whose turn comes after the stop check.
  EXPECT_EQ(results, R"([{"success":true},{"success":false,"error":"Session not found"}])");
  EXPECT_FALSE(image);
}

TEST_F(BatchCommandTest, LeavingTheProgramStopsTheBatch) {
  std::atomic<bool> exited = false;
  // The exit event arrives after the first slice of the hour-long wait, and the exchange keeps it
  // from being sent a second time.
  app_.sim.clock->after_sleep([&](std::chrono::milliseconds) {
    if (!exited.exchange(true)) rpa_on_event(app_.run->app(), shell::run_events::Exit{0});
  });
  auto [results, image] = results_of(batch(json::array({action("wait", {{"seconds", 3600}}),
                                                        action("move", {{"x", 2}, {"y", 2}})})));
  app_.sim.clock->after_sleep(nullptr);
  // The session was never destroyed by the test, so the answer names the exit as the reason. The
  // move after the wait gets no entry.
  EXPECT_EQ(results,
            R"([{"success":false,"error":"Internal error: batch stopped: the program is exiting"}])");
  EXPECT_FALSE(image);
  EXPECT_LT(now(), std::chrono::seconds(1));
}

// Virtual time passes at once: a wait of any length takes a bounded number of steps instead
// of one per quarter second, and still reaches its full length.
TEST_F(BatchCommandTest, ALongWaitOnTheSimulatedClockTakesFewSteps) {
  // At a quarter second per slice, 600 s alone would take 2400 sleeps. The largest value is far
  // beyond what a millisecond count can hold and checks that such a wait still ends.
  for (double seconds : {600.0, 1e7, 1e300}) {
    app_.sim.log->clear();
    const auto start = now();
    auto [results, image] = results_of(batch(json::array({action("wait", {{"seconds", seconds}})})));
    EXPECT_EQ(results, R"([{"success":true}])") << seconds;
    EXPECT_TRUE(image) << seconds;
    // Capped at 1e9 s before the cast, because 1e300 * 1000 does not fit in an int64_t and
    // converting it would be undefined. For that row the test asks for at least 1e12 ms.
    EXPECT_GE(now() - start, std::chrono::milliseconds(static_cast<std::int64_t>(
                                 std::min(seconds, 1e9) * 1000)))
        << seconds;
    // The count includes the eight slices before the automatic capture, not just those of the
    // wait.
    EXPECT_LT(timeline().size(), 100u) << seconds;
  }
}

TEST(BatchSeconds, ConvertToWholeMilliseconds) {
  struct Case {
    double seconds;
    std::optional<std::uint64_t> ms;
  };
  // Fractions are cut off, not rounded: 0.0019 s is 1.9 ms and gives 1. A finite value that is too
  // large becomes the maximum, while infinity and NaN are refused. The sign is judged before
  // truncation, so -1e-9 is refused although it would come to 0 ms, and -0.0 passes because it is
  // not less than zero.
  const std::vector<Case> cases = {
      {0.0, 0},  {-0.0, 0}, {0.0004, 0}, {1.5, 1500}, {2, 2000}, {0.0019, 1},
      {1e300, std::numeric_limits<std::uint64_t>::max()},
      {-1, std::nullopt}, {-1e-9, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    auto ms = batch::seconds_to_ms(c.seconds);
    // An ASSERT, since the lines below read the expected value or the error depending on which
    // side is present; a mismatch ends the test here.
    ASSERT_EQ(ms.has_value(), c.ms.has_value());
    if (ms) EXPECT_EQ(*ms, *c.ms);
    else EXPECT_EQ(ms.error().display(), "Invalid argument: seconds must be non-negative");
  }
}

}  // namespace
}  // namespace tavio::rpa
