/*
 * Lists, as plain data, which window holds which permissions. The helpers join a manifest name,
 * ":allow-" and a command name into a reference, and nothing here checks that such a permission
 * exists. resolve_capabilities does that later, so a misspelt name fails the build of the
 * command-access table instead of being skipped.
 */
#include "app/context/capabilities.h"

#include <string_view>

#include "app/context/manifest.h"
#include "app/context/own_plugins.h"
#include "app/context/window_commands.h"

namespace tavio::app::context {
namespace {

std::vector<std::string> allow_each(std::string_view manifest,
                                    const std::vector<std::string_view>& commands) {
  std::vector<std::string> out;
  // "print" under "webview" becomes "webview:allow-print".
  for (auto c : commands) out.push_back(std::string(manifest) + ":allow-" + kebab_case(c));
  return out;
}

void append(std::vector<std::string>& to, std::vector<std::string> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The main window's shell groups and platform facilities.
Capability migrated() {
  // Fields go by position: identifier, windows, web views, permissions, remote URLs. With no
  // remote URL the grants hold for the program's own pages alone.
  Capability c{"migrated", {"main"}, {}, {"core:default"}, {}};
  append(c.permissions, allow_each("webview", {"print"}));
  append(c.permissions, allow_each("window", window_change_commands()));
  append(c.permissions,
         allow_each("fs", {"copy_file", "exists", "mkdir", "open", "write", "read_dir", "read_file",
                           "remove", "rename", "write_file"}));
  append(c.permissions, {"dialog:allow-message", "dialog:allow-ask", "dialog:allow-confirm",
                         "dialog:allow-open", "dialog:allow-save"});
  append(c.permissions, allow_each("shell", {"open", "execute"}));
  append(c.permissions, allow_each("process", {"exit", "restart"}));
  append(c.permissions,
         allow_each("deep-link", {"get_current", "is_registered", "register", "unregister"}));
  append(c.permissions, allow_each("crash-report", {"breadcrumb", "envelope"}));
  return c;
}

Capability whole_plugins(std::string identifier, std::initializer_list<std::string_view> plugins) {
  Capability c{std::move(identifier), {"main"}, {}, {}, {}};
  // The manifest has to offer an "allow-all" permission or set, or resolving fails.
  for (auto p : plugins) c.permissions.push_back(std::string(p) + ":allow-all");
  return c;
}

Capability overlay() {
  Capability c{"overlay", {"overlay"}, {}, {}, {}};
  for (auto command : overlay_rpa_commands())
    c.permissions.push_back("rpa:allow-" + kebab_case(command));
  // The overlay does not hold "core:default", so the event and window commands it needs are named
  // one by one.
  append(c.permissions, allow_each("event", {"listen", "unlisten"}));
  append(c.permissions, allow_each("window", {"start_dragging"}));
  return c;
}

}  // namespace

const std::vector<Capability>& built_in_capabilities() {
  // Built on the first call and kept for the life of the program, so callers may hold on to the
  // reference.
  static const std::vector<Capability> capabilities = [] {
    std::vector<Capability> out;
    out.push_back(migrated());
    out.push_back(whole_plugins("desktop", {"audio-recorder", "auth0"}));
    out.push_back(whole_plugins("quorvelle", {"quorvelle"}));
    out.push_back(whole_plugins("gdt", {"gdt"}));
    out.push_back(whole_plugins("genie", {"genie"}));
    Capability widget{"dictation-widget", {"dictation-widget"}, {}, {"core:default"}, {}};
    // Adds the placement commands to what "core:default" already gives this window.
    append(widget.permissions, allow_each("window", window_placement_commands()));
    out.push_back(std::move(widget));
    out.push_back(whole_plugins("rpa", {"rpa"}));
    out.push_back(overlay());
    // The toolbar calls the application's own commands only; it holds no permission.
    out.push_back(Capability{"recording-toolbar", {"recording-toolbar"}, {}, {}, {}});
    return out;
  }();
  return capabilities;
}

}  // namespace tavio::app::context
