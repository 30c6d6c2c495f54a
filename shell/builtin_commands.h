#pragma once
// The shell's own command groups, called as "plugin:GROUP|command" and admitted by the access
// table like plugin commands: "event" (listen, unlisten, emit, emit_to), "window" (the window
// operations, on the calling window or {"label": ...}), "app" (name, version, identifier),
// "path" (folders and path helpers), "resources" (close). The other groups the access table
// may name (menu, tray, image, webview) answer that they are not supported.

#include <string_view>

namespace tavio::shell {

class AppCore;
struct Call;

namespace builtin {

bool is_group(std::string_view name);
// Answers `call` (its plugin is a built-in group). Runs on the main thread.
void handle(AppCore& core, Call& call);

}  // namespace builtin
}  // namespace tavio::shell
