#pragma once
// Which window may call which plugin command: the resolved form of the capabilities applied
// to the manifests. The shell asks it about every "plugin:NAME|command" call (the shell's own
// groups included) before the command runs; a call it does not admit never reaches the plugin
// and is refused with "Command <key> not allowed by ACL". The application's own commands
// carry no permission and are not looked up here.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context/capabilities.h"
#include "app/context/context_error.h"
#include "app/context/glob_pattern.h"
#include "app/context/manifest.h"
#include "shell/command_access.h"

namespace tavio::app::context {

// Where a grant may be used from: the program's own pages, or remote pages whose URL matches.
struct GrantContext {
  std::optional<GlobPattern> remote_url;  // none: local
  bool is_local() const { return !remote_url.has_value(); }
};

struct CommandGrant {
  GrantContext context;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope;  // key into the command scopes
};

struct AccessScope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

// Where a call comes from.
struct CallOrigin {
  bool local = true;
  std::string_view url;  // the calling document, for remote origins
  static CallOrigin own_pages() { return {true, {}}; }
  static CallOrigin remote(std::string_view url) { return {false, url}; }
};

class CommandAccessTable final : public shell::CommandAccess {
 public:
  using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

  struct Parts {
    ManifestTable manifests;
    GrantMap allowed;  // key -> grants, keys in byte order
    GrantMap denied;
    std::map<std::uint64_t, AccessScope> command_scopes;
    std::map<std::string, AccessScope, std::less<>> global_scopes;
    bool declares_app_permissions = false;
  };

  explicit CommandAccessTable(Parts parts) : parts_(std::move(parts)) {}

  // The grants that admit the call; empty when it is refused (a denied key, an unknown key,
  // or no grant for this window, web view and origin).
  std::vector<const CommandGrant*> lookup_grants(std::string_view key,
                                                 std::string_view window_label,
                                                 std::string_view webview_label,
                                                 CallOrigin origin) const;

  // shell::CommandAccess
  bool admits(const shell::AccessRequest& request) const override;

  const ManifestTable& manifests() const { return parts_.manifests; }
  const PluginManifest* manifest(std::string_view plugin) const;
  const GrantMap& allowed() const { return parts_.allowed; }
  const GrantMap& denied() const { return parts_.denied; }
  const std::map<std::uint64_t, AccessScope>& command_scopes() const {
    return parts_.command_scopes;
  }
  const std::map<std::string, AccessScope, std::less<>>& global_scopes() const {
    return parts_.global_scopes;
  }
  bool declares_app_permissions() const { return parts_.declares_app_permissions; }

 private:
  Parts parts_;
};

// Applies `capabilities` to `manifests`. Fails when a capability names a manifest, permission
// or set that does not exist, when sets nest in a loop, or when a pattern does not compile.
std::expected<CommandAccessTable::Parts, ContextError> resolve_capabilities(
    ManifestTable manifests, const std::vector<Capability>& capabilities);

// The program's table: the built-in manifests and capabilities, resolved.
std::expected<std::shared_ptr<const CommandAccessTable>, ContextError> build_command_access();

}  // namespace tavio::app::context
