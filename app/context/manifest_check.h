#pragma once
// Keeps a plugin's manifest and its registered commands equal: a command registered without
// a permission could never be granted, and a permission for a command nobody registers grants
// nothing. Plugins compare their command table against their manifest with this.

#include <string>
#include <string_view>
#include <vector>

#include "app/context/manifest.h"

namespace tavio::app::context {

struct CommandSetDifference {
  std::vector<std::string> without_permission;  // registered, named by no permission
  std::vector<std::string> not_registered;      // named by a permission, not registered
  bool empty() const { return without_permission.empty() && not_registered.empty(); }
};

// Both lists sorted, without repeats.
CommandSetDifference compare_commands(const PluginManifest& manifest,
                                      const std::vector<std::string_view>& registered);

}  // namespace tavio::app::context
