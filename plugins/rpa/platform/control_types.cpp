#include "plugins/rpa/platform/control_types.h"

#include <array>

namespace tavio::rpa {
namespace {

constexpr std::array<std::string_view, 41> kNames = {
    "Button",   "Calendar",  "CheckBox",    "ComboBox",   "Edit",      "Hyperlink",
    "Image",    "ListItem",  "List",        "Menu",       "MenuBar",   "MenuItem",
    "ProgressBar", "RadioButton", "ScrollBar", "Slider",  "Spinner",   "StatusBar",
    "Tab",      "TabItem",   "Text",        "ToolBar",    "ToolTip",   "Tree",
    "TreeItem", "Custom",    "Group",       "Thumb",      "DataGrid",  "DataItem",
    "Document", "SplitButton", "Window",    "Pane",       "Header",    "HeaderItem",
    "Table",    "TitleBar",  "Separator",   "SemanticZoom", "AppBar"};

// Index: the role's place in ElementRole.
constexpr std::array<std::int32_t, kElementRoleCount> kRoleTypes = {
    50000, 50004, 50020, 50002, 50013, 50009, 50011, 50032,
    50005, 50008, 50007, 50006, 50026, 50018, 50021};

}  // namespace

bool is_standard_control_type(std::int32_t control_type) {
  return control_type >= kFirstControlType && control_type <= kLastControlType;
}

std::string_view control_type_name(std::int32_t control_type) {
  if (!is_standard_control_type(control_type)) return {};
  return kNames[static_cast<std::size_t>(control_type - kFirstControlType)];
}

std::int32_t control_type_of(ElementRole role) { return kRoleTypes[static_cast<std::size_t>(role)]; }

std::optional<ElementRole> role_of(std::int32_t control_type) {
  for (std::size_t i = 0; i < kRoleTypes.size(); ++i) {
    if (kRoleTypes[i] == control_type) return static_cast<ElementRole>(i);
  }
  return std::nullopt;
}

}  // namespace tavio::rpa
