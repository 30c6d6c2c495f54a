#include "app/context/manifest.h"

#include "app/context/own_plugins.h"
#include "app/context/shell_manifests.h"

namespace tavio::app::context {

const PermissionEntry* PluginManifest::permission(std::string_view identifier) const {
  auto it = permissions.find(identifier);
  return it == permissions.end() ? nullptr : &it->second;
}

const PermissionGroup* PluginManifest::set(std::string_view identifier) const {
  auto it = sets.find(identifier);
  return it == sets.end() ? nullptr : &it->second;
}

std::string kebab_case(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

PluginManifest manifest_from_commands(const std::vector<std::string_view>& commands) {
  PluginManifest m;
  PermissionGroup all{"allow-all", "", {}};
  for (auto c : commands) {
    std::string name = kebab_case(c);
    PermissionEntry allow;
    allow.identifier = "allow-" + name;
    allow.allowed_commands = {std::string(c)};
    PermissionEntry deny;
    deny.identifier = "deny-" + name;
    deny.denied_commands = {std::string(c)};
    all.permissions.push_back(allow.identifier);
    m.permissions.insert_or_assign(allow.identifier, std::move(allow));
    m.permissions.insert_or_assign(deny.identifier, std::move(deny));
  }
  m.sets.insert_or_assign(all.identifier, std::move(all));
  return m;
}

ManifestTable build_manifest_table() {
  ManifestTable table;
  for (const auto& plugin : own_plugin_commands()) {
    table.insert_or_assign(std::string(plugin.plugin), manifest_from_commands(plugin.commands));
  }
  // The device plugin also groups the commands its pages use most as a set named "default";
  // it is a set like any other, not the manifest's default set.
  PermissionGroup device_default{"default", "", {}};
  for (auto c : quorvelle_default_set_commands())
    device_default.permissions.push_back("allow-" + kebab_case(c));
  table.at("quorvelle").sets.insert_or_assign("default", std::move(device_default));
  // Reserved for the automation recorder; it has no commands yet.
  table.insert_or_assign("rpa-recorder", PluginManifest{});
  add_shell_manifests(table);
  return table;
}

}  // namespace tavio::app::context
