#pragma once
// What an element search looks for (ElementSelector) and how (FindOptions), the check that a
// selector names something, and a search's effective time-out and result limit.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/rpa/error.h"

namespace tavio::rpa {

// The order is also the index of the role-to-control-type table.
enum class ElementRole : std::uint8_t {
  Button, TextField, StaticText, Checkbox, RadioButton, Menu, MenuItem, Window,
  Link, List, ListItem, Image, Group, Tab, Toolbar,
};
inline constexpr std::size_t kElementRoleCount = 15;

// "button", "textField", ...: the JSON text of a role.
std::string_view role_name(ElementRole role);
// Exact, case-sensitive; "unknown" names no role a selector can ask for.
std::optional<ElementRole> parse_role(std::string_view text);

enum class MatchMode : std::uint8_t { Exact, Contains };

std::string_view match_mode_name(MatchMode mode);
std::optional<MatchMode> parse_match_mode(std::string_view text);

struct ElementSelector {
  std::optional<ElementRole> role;
  std::optional<std::string> name;
  std::optional<std::string> automation_id;
  std::optional<std::string> class_name;
  MatchMode match_mode = MatchMode::Exact;
  friend bool operator==(const ElementSelector&, const ElementSelector&) = default;
};

struct FindOptions {
  std::optional<std::uint64_t> window_handle;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::uint64_t> max_results;

  static constexpr std::uint64_t kDefaultTimeoutMs = 3000;
  static constexpr std::uint64_t kMaxTimeoutMs = 30000;
  static constexpr std::uint64_t kDefaultMaxResults = 20;
  static constexpr std::uint64_t kMaxResultsLimit = 50;

  // The time-out, 3000 when not given, at most 30000; 0 stays 0 (one search pass).
  static std::uint64_t effective_timeout_ms(const std::optional<FindOptions>& options);
  // The result limit, 20 when not given; 0 and anything above 50 are refused.
  static std::expected<std::uint64_t, RpaError> effective_max_results(
      const std::optional<FindOptions>& options);
};

// A selector must set a role, or a name, automation id or class name that is not blank.
std::expected<void, RpaError> validate_selector(const ElementSelector& selector);

}  // namespace tavio::rpa
