#pragma once
// The plugin's hooks into the application's life: set-up registers the session state and the
// overlay state and the automation platform; at exit buttons and keys left pressed are
// released, and the session is dropped when its lock is free at that instant.

#include <string>
#include <vector>

#include "platform/uia/uia_platform.h"
#include "plugins/rpa/overlay/overlay_shortcut.h"
#include "shell/app_handle.h"
#include "shell/call.h"
#include "shell/error.h"
#include "shell/run_event.h"

namespace tavio::rpa {

// `keyboard` (may be empty) gives the keyboard the overlay's shortcut hooks.
shell::Result<> rpa_plugin_setup(const shell::AppHandle& app, platform::uia::UiaPlatform platform,
                                 KeyboardFactory keyboard = nullptr);
void rpa_on_event(const shell::AppHandle& app, const shell::RunEvent& event);
// True when the call names a command this plugin answers; it has then been started (or, for
// a synchronous command, answered).
bool rpa_invoke_handler(shell::Call& call);
// The commands rpa_invoke_handler answers, in table order.
std::vector<std::string> rpa_answered_commands();

}  // namespace tavio::rpa
