#pragma once
// What the page learns about an element (ElementInfo) and a search's answer for one element
// (FoundElement: its handle and its description), with their JSON forms.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tavio::rpa {

// Screen pixels; x and y the top-left corner.
struct BoundingRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const BoundingRect&, const BoundingRect&) = default;
};

struct ElementInfo {
  std::string role;  // a role's JSON text, or "unknown"
  std::string name;
  std::optional<std::string> automation_id;
  std::optional<std::string> class_name;
  BoundingRect bounding_rect;
  bool is_enabled = true;
  bool has_keyboard_focus = false;
  friend bool operator==(const ElementInfo&, const ElementInfo&) = default;
};

struct FoundElement {
  std::uint64_t handle = 0;
  ElementInfo info;
  friend bool operator==(const FoundElement&, const FoundElement&) = default;
};

// {"x", "y", "width", "height"}
nlohmann::ordered_json serialize(const BoundingRect& rect);
// Keys in field order; "automationId" and "className" left out when absent.
nlohmann::ordered_json serialize(const ElementInfo& info);
// {"handle", "info"}
nlohmann::ordered_json serialize(const FoundElement& found);

}  // namespace tavio::rpa
