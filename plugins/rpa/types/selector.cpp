#include "plugins/rpa/types/selector.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/utf8.h"

namespace tavio::rpa {
namespace {

constexpr std::array<std::string_view, kElementRoleCount> kRoleNames = {
    "button", "textField", "staticText", "checkbox", "radioButton", "menu",  "menuItem", "window",
    "link",   "list",      "listItem",   "image",    "group",       "tab",   "toolbar"};

bool names_something(const std::optional<std::string>& text) {
  return text && !utf8::trim(*text).empty();
}

}  // namespace

std::string_view role_name(ElementRole role) { return kRoleNames[static_cast<std::size_t>(role)]; }

std::optional<ElementRole> parse_role(std::string_view text) {
  auto it = std::ranges::find(kRoleNames, text);
  if (it == kRoleNames.end()) return std::nullopt;
  return static_cast<ElementRole>(it - kRoleNames.begin());
}

std::string_view match_mode_name(MatchMode mode) {
  return mode == MatchMode::Exact ? "exact" : "contains";
}

std::optional<MatchMode> parse_match_mode(std::string_view text) {
  if (text == "exact") return MatchMode::Exact;
  if (text == "contains") return MatchMode::Contains;
  return std::nullopt;
}

std::uint64_t FindOptions::effective_timeout_ms(const std::optional<FindOptions>& options) {
  const std::uint64_t asked =
      options && options->timeout_ms ? *options->timeout_ms : kDefaultTimeoutMs;
  return std::min(asked, kMaxTimeoutMs);
}

std::expected<std::uint64_t, RpaError> FindOptions::effective_max_results(
    const std::optional<FindOptions>& options) {
  if (!options || !options->max_results) return kDefaultMaxResults;
  const std::uint64_t asked = *options->max_results;
  if (asked == 0) {
    return std::unexpected(RpaError::invalid_argument("maxResults must be greater than 0"));
  }
  if (asked > kMaxResultsLimit) {
    return std::unexpected(
        RpaError::invalid_argument(fmt::format("maxResults must not exceed {}", kMaxResultsLimit)));
  }
  return asked;
}

std::expected<void, RpaError> validate_selector(const ElementSelector& selector) {
  if (selector.role || names_something(selector.name) || names_something(selector.automation_id) ||
      names_something(selector.class_name)) {
    return {};
  }
  return std::unexpected(RpaError::selector_parse(
      "selector must set at least one of role / name / automationId / className"));
}

}  // namespace tavio::rpa
