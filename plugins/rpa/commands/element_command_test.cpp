// The element commands on the simulated platform: argument and session checks in their order,
// handles and answers of the searches, and the action matrix of the element actions (which
// action, fall-back or refusal each kind of element gets, and what reaches the desktop).

#include <gtest/gtest.h>

#include <functional>

#include "plugins/rpa/commands/element_action.h"
#include "plugins/rpa/lib/plugin_test_app.h"
#include "testing/log_capture.h"

namespace tavio::rpa {
namespace {

using nlohmann::json;
using platform::uia::Rect;
using platform::uia::sim::SimNode;
using test::invalid;
using test::kSessionNotFound;

constexpr std::string_view kSelectorNamesNothing =
    R"({"message":"Selector parse error: selector must set at least one of role / name / automationId / className","error_code":"RPA_SELECTOR_PARSE"})";

SimNode control(std::string name, std::int32_t type, Rect rect, bool invoke, bool value) {
  SimNode n;
  n.label = name;
  n.name = std::move(name);
  n.control_type = type;
  n.rect = rect;
  n.offers_invoke = invoke;
  n.offers_value = value;
  return n;
}

class ElementCommandTest : public ::testing::Test {
 protected:
  ElementCommandTest() {
    auto& tree = *app_.sim.accessibility;
    window_ = tree.add(tree.desktop(), control("Form", 50032, {0, 0, 800, 600}, false, false));
    tree.set_window(42, window_);
    app_.sim.windows->add({.handle = 42});
    const Rect box{100, 200, 151, 220};
    tree.add(window_, control("OK", 50000, box, true, false));
    tree.add(window_, control("Plain", 50025, box, false, false));
    tree.add(window_, control("Thin", 50025, {100, 200, 101, 220}, false, false));
    tree.add(window_, control("Flat", 50025, {100, 200, 100, 220}, false, false));
    tree.add(window_, control("Edit", 50004, box, false, true));
    tree.add(window_, control("Label", 50020, box, false, false));
    auto hidden = control("Hidden", 50004, box, true, true);
    hidden.shown = false;
    tree.add(window_, hidden);
    EXPECT_EQ(app_.call("create_session", {{"sessionId", "s"}}).text, "null");
  }

  json ok(std::string_view command, json args) {
    args["sessionId"] = "s";
    auto answer = app_.call(command, args);
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.ok ? json::parse(answer.text) : json();
  }
  // The handle of the element named `name`, found on the desktop or in window 42.
  std::uint64_t handle_of(std::string name, bool in_window) {
    json args = {{"selector", {{"name", name}}}, {"options", {{"timeoutMs", 0}}}};
    if (in_window) args["options"]["windowHandle"] = 42;
    return ok("find_element", args)["handle"].get<std::uint64_t>();
  }
  void fail_next_action(const std::string& label, std::string message) {
    app_.sim.accessibility->edit(window_, [&](SimNode& w) {
      for (auto& child : w.children) {
        if (child->label == label) child->action_fault = message;
      }
    });
  }

  test::PluginTestApp app_;
  std::shared_ptr<SimNode> window_;
};

TEST_F(ElementCommandTest, SearchChecksInTheirOrder) {
  struct Case {
    std::string command;
    json args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      // The selector is checked before the session.
      {"find_element",
       {{"sessionId", "x"}, {"selector", json::object()}},
       std::string(kSelectorNamesNothing)},
      {"find_element",
       {{"sessionId", "s"}, {"selector", {{"name", "   "}, {"matchMode", "contains"}}}},
       std::string(kSelectorNamesNothing)},
      {"find_all_elements",
       {{"sessionId", "x"}, {"selector", {{"role", "button"}}}, {"options", {{"maxResults", 0}}}},
       std::string(kSessionNotFound)},
      {"find_all_elements",
       {{"sessionId", "s"}, {"selector", {{"role", "button"}}}, {"options", {{"maxResults", 0}}}},
       invalid("maxResults must be greater than 0")},
      {"find_all_elements",
       {{"sessionId", "s"}, {"selector", {{"role", "button"}}}, {"options", {{"maxResults", 51}}}},
       invalid("maxResults must not exceed 50")},
      {"find_element",
       {{"sessionId", "s"},
        {"selector", {{"name", "Nothing"}}},
        {"options", {{"timeoutMs", 0}, {"maxResults", 1000}}}},
       R"({"message":"Element not found: handle 0","error_code":"RPA_ELEMENT_NOT_FOUND"})"},
      {"find_all_elements",
       {{"sessionId", "s"}, {"selector", {{"name", "Nothing"}}}, {"options", {{"timeoutMs", 0}}}},
       "[]"},
      {"find_element",
       {{"sessionId", "s"}, {"selector", {{"role", "Button"}}}},
       json("invalid args `selector` for command `find_element`: unknown variant `Button`, "
            "expected one of `button`, `textField`, `staticText`, `checkbox`, `radioButton`, "
            "`menu`, `menuItem`, `window`, `link`, `list`, `listItem`, `image`, `group`, `tab`, "
            "`toolbar`")
           .dump()},
      {"find_element",
       {{"sessionId", "s"}, {"selector", {{"name", "OK"}}}, {"options", {{"timeoutMs", 1.5}}}},
       json("invalid args `options` for command `find_element`: invalid type: floating point "
            "`1.5`, expected u64")
           .dump()},
      {"find_element",
       {{"sessionId", "s"}, {"selector", {"button", "OK", nullptr, nullptr, "exact", 1}}},
       json("invalid args `selector` for command `find_element`: invalid length 6, expected 5 "
            "elements in sequence")
           .dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    EXPECT_EQ(app_.call(c.command, c.args).text, c.answer);
  }
}

TEST_F(ElementCommandTest, FoundElementsGetConsecutiveHandlesThatAreNeverReused) {
  auto first =
      ok("find_element", {{"selector", json::array({"button", "OK"})}, {"options", nullptr}});
  EXPECT_EQ(
      first.dump(),
      R"({"handle":1,"info":{"boundingRect":{"height":20,"width":51,"x":100,"y":200},"hasKeyboardFocus":false,"isEnabled":true,"name":"OK","role":"button"}})");
  // The page reads the keys in this order.
  EXPECT_EQ(
      app_.call("find_element", {{"sessionId", "s"}, {"selector", {{"name", "OK"}}}}).text,
      R"({"handle":2,"info":{"role":"button","name":"OK","boundingRect":{"x":100,"y":200,"width":51,"height":20},"isEnabled":true,"hasKeyboardFocus":false}})");
  auto all = ok("find_all_elements", {{"selector", {{"name", "l"}, {"matchMode", "contains"}}}});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["handle"], 3);
  EXPECT_EQ(all[0]["info"]["name"], "Plain");
  EXPECT_EQ(all[0]["info"]["role"], "unknown");
  EXPECT_EQ(all[1]["handle"], 4);
  EXPECT_EQ(all[1]["info"]["name"], "Flat");
  EXPECT_EQ(all[2]["handle"], 5);
  EXPECT_EQ(all[2]["info"]["name"], "Label");

  // A handle of an ended session is stale in the next one.
  EXPECT_EQ(app_.call("destroy_session", {{"sessionId", "s"}}).text, "null");
  EXPECT_EQ(app_.sim.accessibility->live_references(), 0);
  EXPECT_EQ(app_.call("create_session", {{"sessionId", "t"}}).text, "null");
  EXPECT_EQ(app_.call("element_click", {{"sessionId", "t"}, {"elementHandle", 1}}).text,
            R"({"message":"Element stale: handle 1","error_code":"RPA_ELEMENT_STALE"})");
  auto next = app_.call("find_element", {{"sessionId", "t"}, {"selector", {{"name", "OK"}}}});
  EXPECT_EQ(json::parse(next.text)["handle"], 6);
}

TEST_F(ElementCommandTest, ActionMatrix) {
  const std::string kNoText =
      invalid("element does not accept text input \u2014 refusing click-to-focus fallback");
  const std::string kEmptyRect =
      test::platform_error("element bounding rect is empty \u2014 cannot resolve to coordinates");
  const std::vector<std::string> kClickCentre = {"move 125,210", "sleep 50ms", "button left click",
                                                 "sleep 50ms"};
  auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> kForeground = {"focus window 42", "sleep 50ms"};
  struct Case {
    std::string_view label;
    std::string command;
    std::string element;
    bool in_window;
    json extra;
    std::optional<std::string> focus_fault;
    std::string answer;
    std::vector<std::string> timeline;
    bool warns = false;                         // the warning about a click without foregrounding
    std::function<void(SimNode&)> before = {};  // the element's state for the case
    bool unreadable = false;                    // the log says the value could not be read back
  };
  const auto focused = [](SimNode& n) { n.focused = true; };
  const auto ignores_value = [](SimNode& n) { n.ignores_value = true; };
  const auto hides_text = [](SimNode& n) { n.hides_text = true; };
  const auto holding_old = [](SimNode& n) { n.value = "old"; };
  const auto ignores_value_holding_old = [](SimNode& n) {
    n.ignores_value = true;
    n.value = "old";
  };
  const std::vector<std::string> kFocusChecks(9, "sleep 30ms");
  const std::string kNotShown = invalid(
      "element is not shown (hidden, off-screen or on a tab behind another) \u2014 refusing to "
      "act on it");
  const std::vector<std::string> kReadBacks(5, "sleep 50ms");
  const std::string kNotHeld = test::platform_error(
      "element_set_value: the element does not hold the value after setting and typing it");
  // Set, read back, then typed over after the window is brought to the front.
  const auto typed_over = [&](std::vector<std::string> keys) {
    return then(then(then({"set_value Edit abc"}, kReadBacks), then(kForeground, std::move(keys))),
                kReadBacks);
  };
  const std::vector<Case> cases = {
      {"click invokes: no pointer, no window",
       "element_click",
       "OK",
       false,
       {},
       {},
       "null",
       {"invoke OK"}},
      {"click falls back inside its window",
       "element_click",
       "Plain",
       true,
       {},
       {},
       "null",
       then(kForeground, kClickCentre)},
      {"click from a desktop search warns",
       "element_click",
       "Plain",
       false,
       {},
       {},
       "null",
       kClickCentre,
       true},
      {"width 1: centre x is x",
       "element_click",
       "Thin",
       false,
       {},
       {},
       "null",
       {"move 100,210", "sleep 50ms", "button left click", "sleep 50ms"},
       true},
      {"width 0: no click", "element_click", "Flat", true, {}, {}, kEmptyRect, kForeground},
      {"a failed invoke is the answer",
       "element_click",
       "OK",
       true,
       {},
       "disabled",
       test::platform_error("UIA InvokePattern.invoke failed: disabled"),
       {}},
      {"type after focus",
       "element_type",
       "Edit",
       true,
       {{"text", "abc"}},
       {},
       "null",
       then(kForeground, {"focus Edit", "text abc"})},
      // The click did not give it the keyboard focus either: nothing is typed into another.
      {"type clicks a value control that refuses focus",
       "element_type",
       "Edit",
       true,
       {{"text", "abc"}},
       "no focus",
       test::platform_error("the element did not take the keyboard focus \u2014 refusing to "
                            "type into another control"),
       then(then(kForeground, kClickCentre), kFocusChecks)},
      {"type refuses a control without value",
       "element_type",
       "Label",
       true,
       {{"text", "abc"}},
       "no focus",
       kNoText,
       kForeground},
      {"type without text",
       "element_type",
       "Edit",
       true,
       {{"text", ""}},
       {},
       invalid("text must not be empty"),
       {}},
      {"set value through the control",
       "element_set_value",
       "Edit",
       true,
       {{"value", ""}},
       {},
       "null",
       {"set_value Edit "}},
      {"set empty value by keys",
       "element_set_value",
       "Label",
       true,
       {{"value", ""}},
       {},
       "null",
       then(kForeground,
            {"focus Label", "key ctrl down", "key a click", "key ctrl up", "key backspace click"})},
      // Read back after typing: a text known to read empty is no proof either way.
      {"set value by keys",
       "element_set_value",
       "Label",
       true,
       {{"value", "abc"}},
       {},
       "null",
       then(then(kForeground,
                 {"focus Label", "key ctrl down", "key a click", "key ctrl up", "text abc"}),
            kReadBacks),
       false,
       hides_text,
       true},
      // Any other control that reads empty after the typing holds nothing (a read-only field).
      {"set value by keys the control does not take",
       "element_set_value",
       "Label",
       true,
       {{"value", "abc"}},
       {},
       kNotHeld,
       then(then(kForeground,
                 {"focus Label", "key ctrl down", "key a click", "key ctrl up", "text abc"}),
            kReadBacks)},
      {"set value never clicks to focus",
       "element_set_value",
       "Label",
       true,
       {{"value", "abc"}},
       "no focus",
       kNoText,
       kForeground},
      // What holds the keyboard focus takes the typing as it is: no second focus, no click.
      {"type into the focused control",
       "element_type",
       "Label",
       true,
       {{"text", "abc"}},
       "no focus",
       "null",
       then(kForeground, {"text abc"}),
       false,
       focused},
      {"set value by keys into the focused control",
       "element_set_value",
       "Label",
       true,
       {{"value", "abc"}},
       {},
       "null",
       then(then(kForeground, {"key ctrl down", "key a click", "key ctrl up", "text abc"}),
            kReadBacks),
       false,
       [](SimNode& n) {
         n.focused = true;
         n.hides_text = true;
       },
       true},
      // Set through the control and reading empty where its toolkit always reads empty (a GTK 4
      // entry): answered as set, not typed.
      {"a set value that reads empty",
       "element_set_value",
       "Edit",
       true,
       {{"value", "abc"}},
       {},
       "null",
       then({"set_value Edit abc"}, kReadBacks),
       false,
       [](SimNode& n) {
         n.ignores_value = true;
         n.hides_text = true;
       },
       true},
      // Any other control left empty by the set is typed into, with nothing to select first, and
      // empty after it is an error.
      {"a set value that leaves the control empty",
       "element_set_value",
       "Edit",
       true,
       {{"value", "abc"}},
       {},
       kNotHeld,
       typed_over({"focus Edit", "text abc"}),
       false,
       ignores_value},
      // A number field given letters shows them and marks them invalid: not its value.
      {"a set value the control shows as invalid",
       "element_set_value",
       "Edit",
       true,
       {{"value", "abc"}},
       {},
       kNotHeld,
       typed_over({"focus Edit", "key ctrl down", "key a click", "key ctrl up", "text abc"}),
       false,
       [](SimNode& n) { n.rejects_text = true; }},
      // Answered as set and not held: typed over, and still not held, answered as a failure.
      {"a value the control ignores",
       "element_set_value",
       "Edit",
       true,
       {{"value", "abc"}},
       {},
       kNotHeld,
       typed_over({"focus Edit", "key ctrl down", "key a click", "key ctrl up", "text abc"}),
       false,
       ignores_value_holding_old},
      // Answered as focused and not focused: nothing typed into whatever has the focus.
      {"set value refuses a focus not taken",
       "element_set_value",
       "Label",
       true,
       {{"value", "abc"}},
       {},
       test::platform_error("the element did not take the keyboard focus \u2014 refusing to "
                            "type into another control"),
       then(then(kForeground, {"focus Label"}), kFocusChecks),
       false,
       [](SimNode& n) { n.ignores_focus = true; }},
      // Typed and still holding something else.
      {"typing the control ignores",
       "element_set_value",
       "Label",
       true,
       {{"value", "abc"}},
       {},
       kNotHeld,
       then(then(kForeground,
                 {"focus Label", "key ctrl down", "key a click", "key ctrl up", "text abc"}),
            kReadBacks),
       false,
       holding_old},
      {"click refuses a hidden control", "element_click", "Hidden", true, {}, {}, kNotShown, {}},
      {"type refuses a hidden control",
       "element_type",
       "Hidden",
       true,
       {{"text", "abc"}},
       {},
       kNotShown,
       {}},
      {"set value refuses a hidden control",
       "element_set_value",
       "Hidden",
       true,
       {{"value", "abc"}},
       {},
       kNotShown,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto handle = handle_of(c.element, c.in_window);
    if (c.focus_fault) fail_next_action(c.element, *c.focus_fault);
    if (c.before) {
      app_.sim.accessibility->edit(window_, [&](SimNode& w) {
        for (auto& child : w.children) {
          if (child->label == c.element) c.before(*child);
        }
      });
    }
    app_.sim.log->clear();
    testing::LogCapture logs;
    json args = c.extra.is_null() ? json::object() : c.extra;
    args["sessionId"] = "s";
    args["elementHandle"] = handle;
    EXPECT_EQ(app_.call(c.command, args).text, c.answer);
    EXPECT_EQ(app_.sim.log->texts(), c.timeline);
    EXPECT_EQ(logs.contains("skipping auto-foreground"), c.warns);
    EXPECT_EQ(logs.contains("could not be read back"), c.unreadable);
    fail_next_action(c.element, {});
    // The user moves on: nothing keeps the focus a case gave it.
    app_.sim.accessibility->edit(window_, [](SimNode& w) {
      for (auto& child : w.children) {
        child->action_fault.reset();
        child->focused = false;
        child->ignores_value = false;
        child->hides_text = false;
        child->rejects_text = false;
        child->value.clear();
        child->ignores_focus = false;
      }
    });
  }
}

TEST_F(ElementCommandTest, SessionAndHandleChecksComeFirst) {
  const auto edit = handle_of("Edit", true);
  EXPECT_EQ(
      app_.call("element_type", {{"sessionId", "x"}, {"elementHandle", edit}, {"text", ""}}).text,
      kSessionNotFound);
  for (const char* command : {"element_click", "element_type", "element_set_value"}) {
    json args = {{"sessionId", "s"}, {"elementHandle", 0}, {"text", "a"}, {"value", "a"}};
    EXPECT_EQ(app_.call(command, args).text,
              R"({"message":"Element stale: handle 0","error_code":"RPA_ELEMENT_STALE"})");
  }
  // The element left its application.
  app_.sim.accessibility->remove(window_);
  EXPECT_EQ(
      app_.call("element_set_value", {{"sessionId", "s"}, {"elementHandle", edit}, {"value", "x"}})
          .text,
      R"({"message":"Element stale: handle )" + std::to_string(edit) +
          R"(","error_code":"RPA_ELEMENT_STALE"})");
}

}  // namespace
}  // namespace tavio::rpa
