// Element search and element actions over the scripted accessibility tree: the walk (root,
// depth, order), the filters, polling on virtual time, the failure texts, and that every
// element reference handed out is released again.

#include "plugins/rpa/platform/element_finder.h"

#include <gtest/gtest.h>

#include "platform/uia/sim/sim_platform.h"
#include "plugins/rpa/platform/element_actions.h"
#include "testing/log_capture.h"

namespace tavio::rpa {
namespace {

using platform::uia::Rect;
using platform::uia::sim::SimNode;

SimNode node(std::string label, std::int32_t type, std::string name) {
  SimNode n;
  n.label = std::move(label);
  n.control_type = type;
  n.name = std::move(name);
  return n;
}

ElementSelector by_name(std::string name, MatchMode mode = MatchMode::Exact) {
  ElementSelector s;
  s.name = std::move(name);
  s.match_mode = mode;
  return s;
}
ElementSelector by_role(ElementRole role) {
  ElementSelector s;
  s.role = role;
  return s;
}

class ElementFinderTest : public ::testing::Test {
 protected:
  ElementFinderTest()
      : sim_(platform::uia::sim::make_sim_platform()), finder_(sim_.accessibility, sim_.clock) {
    window_ = sim_.accessibility->add(sim_.accessibility->desktop(), node("app", 50032, "App"));
    sim_.accessibility->set_window(42, window_);
  }
  ~ElementFinderTest() override { EXPECT_EQ(sim_.accessibility->live_references(), 0); }

  // Labels of what find_all answers, or the error's text.
  std::string labels(const ElementSelector& selector, std::uint64_t limit = 20,
                     std::optional<std::uint64_t> window = std::nullopt,
                     std::uint64_t timeout_ms = 0) {
    auto found = finder_.find_all(window, selector, limit, timeout_ms);
    if (!found) return found.error().display();
    std::string out;
    for (const auto& match : *found) out += "[" + match.info.name + "]";
    return out;
  }
  std::vector<std::string> sleeps() const {
    std::vector<std::string> out;
    for (const auto& text : sim_.log->texts()) {
      if (text.starts_with("sleep")) out.push_back(text);
    }
    return out;
  }

  platform::uia::sim::SimPlatform sim_;
  TreeElementFinder finder_;
  std::shared_ptr<SimNode> window_;
};

TEST_F(ElementFinderTest, TextFiltersCompareExactlyOrAsASubstring) {
  auto add = [&](std::string name, std::optional<std::string> id = std::string(),
                 std::optional<std::string> cls = std::string()) {
    auto n = node(name, 50000, name);
    n.automation_id = std::move(id);
    n.class_name = std::move(cls);
    sim_.accessibility->add(window_, n);
  };
  add("Save");
  add("Save As", "save-as", "Btn");
  add("save");
  add(" Save ", std::nullopt, std::nullopt);
  add("", "", "Btn");
  auto id = [](std::string text, MatchMode mode = MatchMode::Exact) {
    ElementSelector s;
    s.automation_id = std::move(text);
    s.match_mode = mode;
    return s;
  };
  auto cls = [](std::string text) {
    ElementSelector s;
    s.class_name = std::move(text);
    return s;
  };
  struct Case {
    std::string_view label;
    ElementSelector selector;
    std::string found;
  };
  const std::vector<Case> cases = {
      {"exact is case-sensitive", by_name("Save"), "[Save]"},
      {"no trimming of the selector", by_name("Save "), ""},
      {"contains with spaces", by_name(" Save", MatchMode::Contains), "[ Save ]"},
      {"contains is case-sensitive", by_name("Save", MatchMode::Contains), "[Save][Save As][ Save ]"},
      {"empty name, exact: empty names only", by_name(""), "[]"},
      {"empty name, contains: everything", by_name("", MatchMode::Contains),
       "[App][Save][Save As][save][ Save ][]"},
      {"automation id", id("save-as"), "[Save As]"},
      {"empty automation id never matches", id(""), ""},
      {"empty automation id, contains", id("", MatchMode::Contains), "[Save As]"},
      {"class name", cls("Btn"), "[Save As][]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(labels(c.selector), c.found);
  }
  // Role and texts must all match.
  auto both = by_name("Save");
  both.role = ElementRole::Window;
  EXPECT_EQ(labels(both), "");
}

TEST_F(ElementFinderTest, TheRootIsNeverAMatchAndTheWalkStopsAt31LevelsBelowIt) {
  auto inner = sim_.accessibility->add(window_, node("inner", 50032, "Inner"));
  EXPECT_EQ(labels(by_role(ElementRole::Window), 20, 42), "[Inner]");
  EXPECT_EQ(labels(by_role(ElementRole::Window)), "[App][Inner]");

  auto parent = inner;
  for (int level = 2; level <= 32; ++level) {
    parent = sim_.accessibility->add(parent, node("deep", 50020, "level " + std::to_string(level)));
  }
  // The window's root is level 0, inner level 1.
  EXPECT_EQ(labels(by_name("level 31"), 20, 42), "[level 31]");
  EXPECT_EQ(labels(by_name("level 32"), 20, 42), "");
}

TEST_F(ElementFinderTest, RolesMapToTheirControlTypesAndOthersReadAsUnknown) {
  sim_.accessibility->add(window_, node("tab", 50018, "Tabs"));
  sim_.accessibility->add(window_, node("tabitem", 50019, "Page"));
  sim_.accessibility->add(window_, node("pane", 50033, "Side"));
  auto hidden = node("structural", 50000, "Structural");
  hidden.control_element = false;
  sim_.accessibility->add(window_, hidden);
  EXPECT_EQ(labels(by_role(ElementRole::Tab)), "[Tabs]");
  EXPECT_EQ(labels(by_role(ElementRole::Button)), "");

  testing::LogCapture logs;
  auto found = finder_.find_first(std::nullopt, by_name("Side"), 0);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->info.role, "unknown");
  EXPECT_TRUE(logs.contains("[rpa] unmapped UIA ControlType Pane \u2014 reporting as unknown"));
}

TEST_F(ElementFinderTest, AllMatchesUpToTheLimitInWalkOrderSkippingUnreadableOnes) {
  for (int i = 0; i < 10; ++i) {
    auto n = node("b", 50000, "B" + std::to_string(i));
    if (i == 1) n.control_type.reset();  // matched by name, but cannot be described
    sim_.accessibility->add(window_, n);
  }
  EXPECT_EQ(labels(by_name("B", MatchMode::Contains), 3), "[B0][B2][B3]");
  // A limit of 1 is a first-match search: an unreadable first match gives nothing.
  auto s = by_name("B1");
  EXPECT_EQ(labels(s, 1), "");
}

TEST_F(ElementFinderTest, FailuresAndTheirTexts) {
  auto broken = node("broken", 50000, "Broken");
  broken.control_type.reset();
  sim_.accessibility->add(window_, broken);
  struct Case {
    std::string_view label;
    std::function<std::string()> run;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"role filter cannot read a control type (first match)",
       [&] { return labels(by_role(ElementRole::Button), 1, 42); },
       "Platform error: UIA find_first failed: control type cannot be read"},
      {"the same for find all",
       [&] { return labels(by_role(ElementRole::Button), 5, 42); },
       "Platform error: UIA find_all failed: control type cannot be read"},
      {"on the desktop it ends only that application's part",
       [&] {
         auto other = sim_.accessibility->add(sim_.accessibility->desktop(),
                                              node("other", 50032, "Other"));
         sim_.accessibility->add(other, node("after", 50000, "After"));
         auto found = labels(by_role(ElementRole::Button), 5);
         sim_.accessibility->remove(other);
         return found;
       },
       "[After]"},
      {"no window for the handle",
       [&] { return labels(by_name("x"), 5, 7); },
       "Platform error: element_from_handle(7) failed: no window with handle 7"},
      {"the tree cannot be reached",
       [&] {
         sim_.accessibility->fail_connect("no bus");
         return labels(by_name("x"));
       },
       "Platform error: UIAutomation init failed: no bus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.run(), c.expected);
  }
  // A control type outside the standard range counts as finding nothing.
  sim_.accessibility->edit(sim_.accessibility->desktop(), [](SimNode& n) {
    n.children.front()->children.front()->control_type = 60000;
  });
  EXPECT_EQ(labels(by_role(ElementRole::Button)), "");

  TreeElementFinder without_tree(nullptr, sim_.clock);
  EXPECT_EQ(without_tree.find_first(std::nullopt, by_name("x"), 0).error().display(),
            "Platform error: UIAutomation init failed: no accessibility tree on this desktop");
}

TEST_F(ElementFinderTest, PollsEvery200MsUntilTheDeadline) {
  // Nothing there: a time-out of 0 is one pass; 1000 ms is passes at 0, 200, ... 1000.
  auto none = finder_.find_first(std::nullopt, by_name("Later"), 0);
  EXPECT_EQ(none.error().display(), "Element not found: handle 0");
  EXPECT_EQ(sleeps(), std::vector<std::string>{});
  auto empty = finder_.find_all(std::nullopt, by_name("Later"), 5, 1000);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(sleeps(), std::vector<std::string>(5, "sleep 200ms"));

  // It appears at 500 ms: found on the pass at 600 ms.
  sim_.log->clear();
  const auto start = sim_.clock->elapsed();
  sim_.clock->after_sleep([&, added = false](std::chrono::milliseconds at) mutable {
    if (!added && at - start >= std::chrono::milliseconds(500)) {
      added = true;
      sim_.accessibility->add(window_, node("later", 50000, "Later"));
    }
  });
  auto found = finder_.find_first(std::nullopt, by_name("Later"), 3000);
  sim_.clock->after_sleep(nullptr);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(sleeps(), std::vector<std::string>(3, "sleep 200ms"));

  // Found but unreadable keeps polling to the deadline.
  sim_.log->clear();
  auto unreadable = node("odd", 50000, "Odd");
  unreadable.control_type.reset();
  sim_.accessibility->add(window_, unreadable);
  EXPECT_FALSE(finder_.find_first(std::nullopt, by_name("Odd"), 400).has_value());
  EXPECT_EQ(sleeps(), std::vector<std::string>(2, "sleep 200ms"));
}

TEST_F(ElementFinderTest, ASingleElementIsTheFirstShownMatchAndAHiddenOneOnlyAtTheDeadline) {
  auto field = [&](std::string name, std::optional<bool> shown) {
    auto n = node(name, 50004, name);
    n.shown = shown;
    return sim_.accessibility->add(window_, n);
  };
  field("hidden", false);
  field("unreadable", std::nullopt);
  field("shown", true);
  auto first = [&](std::uint64_t timeout_ms) {
    auto found = finder_.find_first(42, by_role(ElementRole::TextField), timeout_ms);
    return found ? found->info.name : found.error().display();
  };
  EXPECT_EQ(first(0), "shown");
  EXPECT_EQ(sleeps(), std::vector<std::string>{});
  // A find-all keeps the walk's order, hidden matches included.
  EXPECT_EQ(labels(by_role(ElementRole::TextField), 20, 42), "[hidden][unreadable][shown]");

  // Only hidden matches: the search waits for a shown one, then answers the first hidden one.
  sim_.accessibility->remove(window_->children.back());
  EXPECT_EQ(first(1000), "hidden");
  EXPECT_EQ(sleeps(), std::vector<std::string>(5, "sleep 200ms"));

  // A shown one that turns up in time is preferred.
  sim_.log->clear();
  const auto start = sim_.clock->elapsed();
  sim_.clock->after_sleep([&, added = false](std::chrono::milliseconds at) mutable {
    if (!added && at - start >= std::chrono::milliseconds(400)) {
      added = true;
      field("late", true);
    }
  });
  EXPECT_EQ(first(3000), "late");
  sim_.clock->after_sleep(nullptr);
  EXPECT_EQ(sleeps(), std::vector<std::string>(2, "sleep 200ms"));
}

TEST_F(ElementFinderTest, APassEndsAtTheDeadlineHoweverLongTheTreeTakes) {
  for (int i = 0; i < 2000; ++i) sim_.accessibility->add(window_, node("b", 50000, "B"));
  // 20 s to walk it all.
  sim_.accessibility->set_step_cost(std::chrono::milliseconds(10));
  struct Case {
    std::uint64_t timeout_ms;
    std::chrono::milliseconds answered_by;  // a time-out of 0 still gets one pass's minimum
  };
  for (const Case c : {Case{3000, std::chrono::milliseconds(3010)},
                       Case{0, kMinimumPassTime + std::chrono::milliseconds(10)}}) {
    SCOPED_TRACE(c.timeout_ms);
    const auto start = sim_.clock->elapsed();
    auto found = finder_.find_first(42, by_name("Nowhere"), c.timeout_ms);
    EXPECT_EQ(found.error(), RpaError::element_not_found(0));
    EXPECT_LE(sim_.clock->elapsed() - start, c.answered_by);
    auto all = finder_.find_all(42, by_name("Nowhere"), 5, c.timeout_ms);
    ASSERT_TRUE(all.has_value());
    EXPECT_TRUE(all->empty());
  }
  // What the walk met before the deadline is answered.
  auto some = finder_.find_all(42, by_name("B"), 50, 100);
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(some->size(), 50u);
}

// The time-out is the caller's: it runs from the caller's start, and the walk leaves the
// reading of what it found (and the answer) inside it rather than after it.
TEST_F(ElementFinderTest, ASearchAnswersByItsTimeOutCountedFromTheCallersStart) {
  for (int i = 0; i < 2000; ++i) sim_.accessibility->add(window_, node("b", 50000, "B"));
  // Steps that do not fall on the deadline: a step begun just before it ends after it.
  sim_.accessibility->set_step_cost(std::chrono::milliseconds(7));
  struct Case {
    const char* label;
    std::chrono::milliseconds started_before;  // how long before the finder the caller began
    std::string name;
    std::chrono::milliseconds answered_at;  // after the finder was called
  };
  const std::vector<Case> cases = {
      {"nothing found", std::chrono::milliseconds(0), "Nowhere", std::chrono::milliseconds(3000)},
      {"nothing found, begun earlier", std::chrono::milliseconds(400), "Nowhere",
       std::chrono::milliseconds(2600)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::uint64_t limit : {1u, 5u}) {
      SCOPED_TRACE(limit);
      const auto start = sim_.clock->elapsed();
      const auto since = sim_.clock->now() - c.started_before;
      if (limit == 1) {
        EXPECT_EQ(finder_.find_first(42, by_name(c.name), 3000, since).error(),
                  RpaError::element_not_found(0));
      } else {
        auto all = finder_.find_all(42, by_name(c.name), limit, 3000, since);
        ASSERT_TRUE(all.has_value());
        EXPECT_TRUE(all->empty());
      }
      EXPECT_EQ(sim_.clock->elapsed() - start, c.answered_at);
    }
  }
  // What the walk met before its end is answered, by the time-out.
  const auto start = sim_.clock->elapsed();
  auto some = finder_.find_all(42, by_name("B"), 5000, 3000);
  ASSERT_TRUE(some.has_value());
  EXPECT_GT(some->size(), 100u);
  EXPECT_LE(sim_.clock->elapsed() - start, std::chrono::milliseconds(3000));
  // A short time-out makes no promise, and its one pass still walks, however late it begins.
  auto late = finder_.find_first(42, by_name("B"), 0,
                                 sim_.clock->now() - std::chrono::milliseconds(1500));
  ASSERT_TRUE(late.has_value()) << late.error().display();
}

TEST_F(ElementFinderTest, NoPassAfterTheFirstStartsAtTheDeadlineOrWalksPastIt) {
  // 70 objects at 10 ms each: a whole pass takes 710 ms.
  for (int i = 0; i < 70; ++i) sim_.accessibility->add(window_, node("b", 50000, "B"));
  sim_.accessibility->set_step_cost(std::chrono::milliseconds(10));
  struct Case {
    std::uint64_t timeout_ms;
    std::chrono::milliseconds answered_by;
    std::size_t pauses;
  };
  // 1000: a pass, a pause of 200 ms, a pass cut a reading's time before the deadline, and the
  // wait for it. 1720: the second pass ends at 1620, the pause is cut to the deadline, and no
  // third pass starts.
  for (const Case c : {Case{1000, std::chrono::milliseconds(1010), 2},
                       Case{1720, std::chrono::milliseconds(1720), 2}}) {
    SCOPED_TRACE(c.timeout_ms);
    sim_.log->clear();
    const auto start = sim_.clock->elapsed();
    EXPECT_EQ(finder_.find_first(42, by_name("Nowhere"), c.timeout_ms).error(),
              RpaError::element_not_found(0));
    EXPECT_LE(sim_.clock->elapsed() - start, c.answered_by);
    EXPECT_GE(sim_.clock->elapsed() - start, std::chrono::milliseconds(c.timeout_ms));
    EXPECT_EQ(sleeps().size(), c.pauses);
  }
}

TEST_F(ElementFinderTest, AnObjectListedTwiceIsVisitedOnce) {
  // A faulty tree lists the same object again where its sibling should be.
  auto twice = sim_.accessibility->add(window_, node("twice", 50000, "Twice"));
  sim_.accessibility->edit(window_, [&](SimNode& w) { w.children.push_back(twice); });
  sim_.accessibility->add(window_, node("after", 50000, "After"));
  sim_.accessibility->set_step_cost(std::chrono::milliseconds(1));
  EXPECT_EQ(labels(by_role(ElementRole::Button), 50, 42, 1000), "[Twice][After]");
  const auto start = sim_.clock->elapsed();
  auto found = finder_.find_first(std::nullopt, by_name("After"), 3000);
  ASSERT_TRUE(found.has_value());
  EXPECT_LT(sim_.clock->elapsed() - start, std::chrono::milliseconds(100));
}

TEST_F(ElementFinderTest, AWindowThatClosesDuringTheSearchFailsAtOnce) {
  auto selector = by_name("Never");
  struct Case {
    std::uint64_t limit;
    std::string error;
  };
  for (const Case& c : {Case{1, "Platform error: UIA find_first failed: element not available"},
                        Case{5, "Platform error: UIA find_all failed: element not available"}}) {
    SCOPED_TRACE(c.limit);
    auto window = sim_.accessibility->add(sim_.accessibility->desktop(), node("w", 50032, "W"));
    sim_.accessibility->set_window(43, window);
    sim_.log->clear();
    const auto start = sim_.clock->elapsed();
    sim_.clock->after_sleep([&](std::chrono::milliseconds at) {
      if (at - start >= std::chrono::milliseconds(400)) sim_.accessibility->remove(window);
    });
    EXPECT_EQ(labels(selector, c.limit, 43, 10000), c.error);
    sim_.clock->after_sleep(nullptr);
    EXPECT_EQ(sleeps(), std::vector<std::string>(2, "sleep 200ms"));
  }
}

TEST_F(ElementFinderTest, DescriptionsDefaultWhatCannotBeRead) {
  auto n = node("e", 50004, "Field");
  n.automation_id = "field-1";
  n.class_name.reset();
  n.rect = Rect{100, 200, 151, 220};
  n.enabled.reset();
  n.focused.reset();
  sim_.accessibility->add(window_, n);
  auto found = finder_.find_first(std::nullopt, by_name("Field"), 0);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->info, (ElementInfo{"textField", "Field", "field-1", std::nullopt,
                                      BoundingRect{100, 200, 51, 20}, true, false}));
}

TEST_F(ElementFinderTest, ActionsOfferedAndTheirFailures) {
  auto button = node("OK", 50000, "OK");
  button.offers_invoke = true;
  button.rect = Rect{10, 20, 10, 5};
  sim_.accessibility->add(window_, button);
  sim_.accessibility->add(window_, node("Label", 50020, "Label"));
  TreeElementActions actions;
  auto ok = finder_.find_first(std::nullopt, by_name("OK"), 0);
  auto label = finder_.find_first(std::nullopt, by_name("Label"), 0);
  ASSERT_TRUE(ok && label);
  auto offered = actions.patterns(ok->element, 1);
  EXPECT_TRUE(offered.supports_invoke);
  EXPECT_FALSE(offered.supports_value);
  EXPECT_TRUE(actions.invoke(ok->element, 1).has_value());
  // Collapsed rectangles are reported as they are.
  EXPECT_EQ(*actions.bounding_rect(ok->element, 1), (BoundingRect{10, 20, 0, -15}));

  EXPECT_EQ(actions.invoke(label->element, 2).error().display(),
            "Platform error: UIA get_pattern(InvokePattern) failed: the element does not offer "
            "the Invoke pattern");
  EXPECT_EQ(actions.set_value(label->element, 2, "x").error().display(),
            "Platform error: UIA get_pattern(ValuePattern) failed: the element does not offer the "
            "Value pattern");
  sim_.accessibility->edit(window_, [](SimNode& w) { w.children[1]->action_fault = "read-only"; });
  EXPECT_EQ(actions.set_focus(label->element, 2).error().display(),
            "Platform error: UIA set_focus failed: read-only");

  // Gone from its application: stale with its own handle, except the pattern query.
  sim_.accessibility->remove(window_);
  EXPECT_EQ(actions.invoke(ok->element, 7).error(), RpaError::element_stale(7));
  EXPECT_EQ(actions.set_focus(ok->element, 7).error(), RpaError::element_stale(7));
  EXPECT_EQ(actions.set_value(ok->element, 7, "").error(), RpaError::element_stale(7));
  EXPECT_EQ(actions.bounding_rect(ok->element, 7).error(), RpaError::element_stale(7));
  auto gone = actions.patterns(ok->element, 7);
  EXPECT_FALSE(gone.supports_invoke || gone.supports_value);
  EXPECT_TRUE(gone.supports_focus);
}

}  // namespace
}  // namespace tavio::rpa
