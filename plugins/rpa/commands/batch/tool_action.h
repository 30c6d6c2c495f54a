#pragma once
// One step of a batch (ToolAction): its thirteen kinds, the decoding of its JSON form (an
// object tagged by "action_type" with snake-case field keys, or an array of the tag and the
// fields in order) with the reader's refusal texts, and the rendering for trace lines.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plugins/rpa/types/records.h"
#include "plugins/rpa/types/selector.h"

namespace tavio::rpa::batch {

struct Click {
  std::optional<std::string> button;
  std::optional<std::uint8_t> count;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::string> modifier_key;
};
struct Drag {
  std::int32_t start_x = 0, start_y = 0, end_x = 0, end_y = 0;
};
struct Move {
  std::int32_t x = 0, y = 0;
};
struct Type {
  std::string text;
};
struct Key {
  std::string text;  // the chord
};
struct Scroll {
  std::string direction;
  std::int32_t amount = 0;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::string> modifier_key;
};
struct MouseButtonAction {
  std::string button;
  std::string state;
};
struct HoldKey {
  std::string text;  // the key
  double seconds = 0;
};
struct Wait {
  double seconds = 0;
};
struct Screenshot {};
struct CursorPositionAction {};
struct Zoom {
  ZoomRegion region;
};
struct FindElement {
  ElementSelector selector;
  std::optional<FindOptions> options;
};

using ToolAction = std::variant<Click, Drag, Move, Type, Key, Scroll, MouseButtonAction, HoldKey,
                                Wait, Screenshot, CursorPositionAction, Zoom, FindElement>;

// One element of "actions"; the error is the reader's text.
std::expected<ToolAction, std::string> decode_tool_action(const nlohmann::json& value);
// The whole list, element by element; the first refusal is the answer, unchanged.
std::expected<std::vector<ToolAction>, std::string> decode_tool_actions(const nlohmann::json& value);

// For trace lines: the kind and its fields. Typed text shows as its length only.
std::string describe(const ToolAction& action);

}  // namespace tavio::rpa::batch
