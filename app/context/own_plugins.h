#pragma once
// The commands of the program's own plugins, as their permission manifests name them. Each
// plugin's commands are in the order of its "allow-all" set.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::app::context {

struct OwnPluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// "audio-recorder", "auth0", "quorvelle", "rpa", "gdt", "genie", "emis".
const std::vector<OwnPluginCommands>& own_plugin_commands();
const std::vector<std::string_view>* own_commands_of(std::string_view plugin);

// The device plugin's set named "default" (not its default set): 18 of its 26 commands.
const std::vector<std::string_view>& quorvelle_default_set_commands();

// The automation commands the overlay window may call: everything but searching for and
// acting on UI elements and checking a window's automation capability.
const std::vector<std::string_view>& overlay_rpa_commands();

}  // namespace tavio::app::context
