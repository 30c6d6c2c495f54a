#include "plugins/rpa/session/session_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/uia/sim/sim_platform.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"

namespace tavio::rpa {
namespace {

using platform::uia::Element;

ElementInfo info_named(std::string role, std::string name) {
  ElementInfo info;
  info.role = std::move(role);
  info.name = std::move(name);
  return info;
}

class SessionStateTest : public ::testing::Test {
 protected:
  std::expected<void, RpaError> create(std::string id) {
    auto guard = state_.session.lock_blocking();
    return create_session_impl(*guard, std::move(id), runtime::TimePoint{});
  }
  std::expected<void, RpaError> destroy(std::string_view id) {
    auto guard = state_.session.lock_blocking();
    return destroy_session_impl(*guard, id);
  }
  std::optional<std::string> active_id() {
    auto guard = state_.session.lock_blocking();
    if (!*guard) return std::nullopt;
    return (*guard)->session_id;
  }
  // `n` fresh references to the desktop, as a search would hand them out.
  std::vector<std::pair<ElementInfo, StoredElement>> found(int n,
                                                           std::optional<std::uint64_t> window = {}) {
    auto client = sim_.accessibility->connect();
    std::vector<std::pair<ElementInfo, StoredElement>> out;
    for (int i = 0; i < n; ++i) {
      auto root = (*client)->root();
      out.push_back({info_named("button", "e" + std::to_string(i)),
                     StoredElement{window, *root}});
    }
    return out;
  }
  std::expected<std::vector<FoundElement>, RpaError> register_found(
      std::string id, std::vector<std::pair<ElementInfo, StoredElement>> results) {
    return runtime_.block_on([&]() { return register_found_elements(state_, id, std::move(results)); });
  }

  runtime::Runtime runtime_;
  RpaSessionState state_;
  platform::uia::sim::SimPlatform sim_ = platform::uia::sim::make_sim_platform();
};

TEST_F(SessionStateTest, OpeningAndClosingFollowTheStateTable) {
  struct Step {
    std::string_view action;  // "create" or "destroy"
    std::string id;
    std::optional<std::string_view> error;  // display text, none for success
    std::optional<std::string> active_after;
  };
  const std::vector<Step> steps = {
      {"destroy", "a", "Session not found", std::nullopt},
      {"create", "", "Invalid argument: session_id must not be empty", std::nullopt},
      {"create", "a", std::nullopt, "a"},
      {"create", "a", "A session is already active", "a"},
      {"create", "b", "A session is already active", "a"},
      {"create", "", "A session is already active", "a"},
      {"destroy", "b", "Session not found", "a"},
      {"destroy", "A", "Session not found", "a"},
      {"destroy", "a ", "Session not found", "a"},
      {"destroy", "a", std::nullopt, std::nullopt},
      {"create", "a", std::nullopt, "a"},  // an id may be used again
      {"destroy", "a", std::nullopt, std::nullopt},
      {"create", " ", std::nullopt, " "},  // blanks are an id
      {"destroy", "", "Session not found", " "},
      {"destroy", "  ", "Session not found", " "},
      {"destroy", " ", std::nullopt, std::nullopt},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.action) + " '" + s.id + "'");
    auto outcome = s.action == "create" ? create(s.id) : destroy(s.id);
    if (s.error) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().display(), *s.error);
    } else {
      EXPECT_TRUE(outcome.has_value()) << outcome.error().display();
    }
    EXPECT_EQ(active_id(), s.active_after);
  }
}

TEST_F(SessionStateTest, SessionChangesAreLogged) {
  testing::LogCapture logs;
  ASSERT_TRUE(create("s-1"));
  ASSERT_TRUE(destroy("s-1"));
  std::vector<std::string> lines;
  for (const auto& r : logs.records()) {
    if (r.target != "rpa::session") continue;
    ASSERT_EQ(r.fields.size(), 1u);
    lines.push_back(r.message + " " + r.fields[0].key + "=" + r.fields[0].value);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Session created session_id=s-1",
                                             "Session destroyed session_id=s-1"}));
}

TEST_F(SessionStateTest, ChecksCompareTheIdByteForByte) {
  ASSERT_TRUE(create("Sess"));
  EXPECT_TRUE(require_active_session(state_, "Sess").has_value());
  for (std::string_view other : {"sess", "Sess ", "", "Ses"}) {
    auto checked = require_active_session(state_, other);
    ASSERT_FALSE(checked.has_value()) << other;
    EXPECT_EQ(checked.error(), RpaError::session_not_found());
    auto awaited = runtime_.block_on(
        [&]() { return validate_session_async(state_, std::string(other)); });
    EXPECT_EQ(awaited.error(), RpaError::session_not_found());
  }
  EXPECT_TRUE(runtime_.block_on([&]() { return validate_session_async(state_, "Sess"); }));
}

TEST_F(SessionStateTest, HandlesCountFromOneAcrossSessionsAndNeverComeBack) {
  ASSERT_TRUE(create("a"));
  auto first = register_found("a", found(3, 77));
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*first)[i].handle, i + 1);
    EXPECT_EQ((*first)[i].info.name, "e" + std::to_string(i));
  }
  auto second = lookup_element(state_, "a", 2);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->source_window, 77u);
  EXPECT_EQ(lookup_element(state_, "b", 2).error(), RpaError::session_not_found());

  ASSERT_TRUE(destroy("a"));
  ASSERT_TRUE(create("a"));
  auto next = register_found("a", found(5));
  ASSERT_TRUE(next.has_value());
  std::vector<std::uint64_t> handles;
  for (const auto& f : *next) handles.push_back(f.handle);
  EXPECT_EQ(handles, (std::vector<std::uint64_t>{4, 5, 6, 7, 8}));
  EXPECT_FALSE(lookup_element(state_, "a", 4)->source_window.has_value());
  for (std::uint64_t stale : std::vector<std::uint64_t>{0, 2, 9, std::numeric_limits<std::uint64_t>::max()}) {
    auto looked = lookup_element(state_, "a", stale);
    ASSERT_FALSE(looked.has_value());
    EXPECT_EQ(looked.error(), RpaError::element_stale(stale));
  }
}

TEST_F(SessionStateTest, ClosingReleasesEveryElementOnceAndLookedUpReferencesLive) {
  ASSERT_TRUE(create("a"));
  ASSERT_TRUE(register_found("a", found(4)).has_value());
  EXPECT_EQ(sim_.accessibility->live_references(), 4);
  std::optional<StoredElement> kept = *lookup_element(state_, "a", 1);
  EXPECT_EQ(sim_.accessibility->live_references(), 4);  // a copy shares its reference

  ASSERT_TRUE(destroy("a"));
  EXPECT_EQ(sim_.accessibility->live_references(), 1);
  EXPECT_EQ((*kept->element).name(), "Desktop");  // still usable after the close
  kept.reset();
  EXPECT_EQ(sim_.accessibility->live_references(), 0);
}

TEST_F(SessionStateTest, ResultsArrivingAfterTheCloseAreRefusedAndReleased) {
  auto refused = register_found("a", found(2));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), RpaError::session_not_found());
  EXPECT_EQ(sim_.accessibility->live_references(), 0);

  // Nothing was numbered for them: the next stored element still gets handle 1.
  ASSERT_TRUE(create("a"));
  auto stored = register_found("a", found(1));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->front().handle, 1u);
}

TEST(FoundElements, SplitAndZipKeepResultOrder) {
  auto sim = platform::uia::sim::make_sim_platform();
  auto root = *(*sim.accessibility->connect())->root();
  std::vector<std::pair<ElementInfo, StoredElement>> results;
  for (std::string name : {"x", "y", "z"}) {
    results.push_back({info_named("unknown", name), StoredElement{3, root}});
  }
  auto [infos, elements] = split_found_elements(std::move(results));
  ASSERT_EQ(infos.size(), 3u);
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(infos[2].name, "z");
  auto zipped = zip_found_handles({10, 11}, infos);
  ASSERT_EQ(zipped.size(), 2u);  // the shorter list decides
  EXPECT_EQ(serialize(zipped[1]).dump(),
            R"({"handle":11,"info":{"role":"unknown","name":"y","boundingRect":)"
            R"({"x":0,"y":0,"width":0,"height":0},"isEnabled":true,"hasKeyboardFocus":false}})");
}

TEST(FoundElements, InfoWritesOptionalKeysOnlyWhenPresent) {
  ElementInfo info{"textField", "Name", "id-1", "Edit", {-5, 10, 200, 30}, false, true};
  EXPECT_EQ(serialize(info).dump(),
            R"({"role":"textField","name":"Name","automationId":"id-1","className":"Edit",)"
            R"("boundingRect":{"x":-5,"y":10,"width":200,"height":30},"isEnabled":false,)"
            R"("hasKeyboardFocus":true})");
}

}  // namespace
}  // namespace tavio::rpa
