#include "plugins/rpa/types/selector.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace tavio::rpa {
namespace {

constexpr std::string_view kNamesNothing =
    "Selector parse error: selector must set at least one of role / name / automationId / "
    "className";

using Text = std::optional<std::string>;

ElementSelector selector(std::optional<ElementRole> role, Text name, Text automation_id = {},
                         Text class_name = {}, MatchMode mode = MatchMode::Exact) {
  return ElementSelector{role, std::move(name), std::move(automation_id), std::move(class_name),
                         mode};
}

FindOptions options(std::optional<std::uint64_t> timeout_ms,
                    std::optional<std::uint64_t> max_results = {}) {
  return FindOptions{std::nullopt, timeout_ms, max_results};
}

TEST(ValidateSelector, NeedsARoleOrATextThatIsNotBlank) {
  struct Case {
    std::string_view label;
    ElementSelector selector;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"empty", selector({}, {}), false},
      {"only contains mode", selector({}, {}, {}, {}, MatchMode::Contains), false},
      {"blank name", selector({}, "   "), false},
      {"Unicode blanks only", selector({}, {}, "\u00a0\u2003\t\n"), false},
      {"empty texts", selector({}, "", "", ""), false},
      {"role window alone", selector(ElementRole::Window, {}), true},
      {"role with blank name", selector(ElementRole::Button, " "), true},
      {"name with a leading blank", selector({}, " OK"), true},
      {"class name", selector({}, {}, {}, "Edit"), true},
      {"automation id", selector({}, {}, "submit"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto checked = validate_selector(c.selector);
    EXPECT_EQ(checked.has_value(), c.valid);
    if (!checked) {
      EXPECT_EQ(checked.error().display(), kNamesNothing);
    }
  }
}

TEST(FindOptions, EffectiveTimeoutDefaultsAndIsCapped) {
  struct Case {
    std::optional<FindOptions> options;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 3000},
      {FindOptions{}, 3000},
      {FindOptions{5, std::nullopt, 7}, 3000},
      {options(0), 0},
      {options(1), 1},
      {options(30000), 30000},
      {options(30001), 30000},
      {options(std::numeric_limits<std::uint64_t>::max()), 30000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindOptions::effective_timeout_ms(c.options), c.expected);
  }
}

TEST(FindOptions, EffectiveMaxResultsIsOneToFifty) {
  struct Case {
    std::optional<FindOptions> options;
    std::optional<std::uint64_t> expected;  // none: refused with `error`
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 20, ""},
      {options(10), 20, ""},
      {options({}, 1), 1, ""},
      {options({}, 50), 50, ""},
      {options({}, 0), std::nullopt,
       "Invalid argument: maxResults must be greater than 0"},
      {options({}, 51), std::nullopt,
       "Invalid argument: maxResults must not exceed 50"},
      {options({}, std::numeric_limits<std::uint64_t>::max()), std::nullopt,
       "Invalid argument: maxResults must not exceed 50"},
  };
  for (const auto& c : cases) {
    auto limit = FindOptions::effective_max_results(c.options);
    if (c.expected) {
      ASSERT_TRUE(limit.has_value()) << limit.error().display();
      EXPECT_EQ(*limit, *c.expected);
    } else {
      ASSERT_FALSE(limit.has_value());
      EXPECT_EQ(limit.error().display(), c.error);
      EXPECT_EQ(limit.error().error_code(), "RPA_INVALID_ARGUMENT");
    }
  }
}

TEST(ElementRole, NamesAreExactAndCaseSensitive) {
  const std::array<std::string_view, kElementRoleCount> names = {
      "button", "textField", "staticText", "checkbox", "radioButton", "menu", "menuItem", "window",
      "link",   "list",      "listItem",   "image",    "group",       "tab",  "toolbar"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto role = parse_role(names[i]);
    ASSERT_TRUE(role.has_value()) << names[i];
    EXPECT_EQ(static_cast<std::size_t>(*role), i);
    EXPECT_EQ(role_name(*role), names[i]);
  }
  for (std::string_view refused : {"Button", "unknown", "textfield", "", " button", "tabItem"}) {
    EXPECT_FALSE(parse_role(refused).has_value()) << refused;
  }
  EXPECT_EQ(parse_match_mode("contains"), MatchMode::Contains);
  EXPECT_EQ(parse_match_mode("exact"), MatchMode::Exact);
  EXPECT_FALSE(parse_match_mode("Exact").has_value());
}

}  // namespace
}  // namespace tavio::rpa
