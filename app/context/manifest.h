#pragma once
// Plugin permission manifests: per plugin, the permissions that exist (each admits or refuses
// named commands, some carry path scopes), the named sets that group them and the default set.
// Manifests say what can be granted; which window holds what is the command-access table's.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavio::app::context {

// A path pattern: a base-folder variable alone, or followed by "/*" or "/**".
struct ScopeEntry {
  std::string path;
  bool operator==(const ScopeEntry&) const = default;
};

struct PermissionEntry {
  std::optional<std::uint64_t> version;  // never 0 when present
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<ScopeEntry>> allowed_scope;
  std::optional<std::vector<ScopeEntry>> denied_scope;
  std::optional<std::vector<std::string>> platforms;  // none: every platform
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  // Members in order: identifiers of this manifest, or "<manifest>:<identifier>" for another
  // manifest's permission or set (the shell's umbrella manifest names the areas' defaults so).
  std::vector<std::string> permissions;
};

struct PluginManifest {
  std::optional<PermissionGroup> default_set;
  std::map<std::string, PermissionEntry, std::less<>> permissions;
  std::map<std::string, PermissionGroup, std::less<>> sets;
  std::optional<std::string> global_scope_schema;  // JSON text; absent in every manifest here

  const PermissionEntry* permission(std::string_view identifier) const;
  const PermissionGroup* set(std::string_view identifier) const;
};

// Plugin name -> manifest, in byte order of the names.
using ManifestTable = std::map<std::string, PluginManifest, std::less<>>;

// "start_idle_stream" -> "start-idle-stream".
std::string kebab_case(std::string_view command);

// The "allow-"/"deny-" pair of every command and the "allow-all" set of them, in order.
PluginManifest manifest_from_commands(const std::vector<std::string_view>& commands);

// The manifests of every plugin and shell command group the program knows.
ManifestTable build_manifest_table();

}  // namespace tavio::app::context
