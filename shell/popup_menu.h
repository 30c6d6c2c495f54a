#pragma once
// A context menu shown at the mouse pointer. The caller learns which item was chosen, or that
// the menu was dismissed; the caller then acts on the choice itself.

#include <optional>
#include <string>
#include <vector>

namespace tavio::shell {

struct PopupMenuItem {
  std::string id;  // returned when chosen; empty for a separator
  std::string label;
  bool enabled = true;  // a disabled item is shown greyed and cannot be chosen
  bool separator = false;

  static PopupMenuItem item(std::string id, std::string label, bool enabled = true) {
    return {std::move(id), std::move(label), enabled, false};
  }
  static PopupMenuItem divider() { return {{}, {}, false, true}; }
};

struct PopupMenu {
  std::vector<PopupMenuItem> items;
};

// The chosen item's id, or none when the menu was dismissed.
using PopupMenuChoice = std::optional<std::string>;

}  // namespace tavio::shell
