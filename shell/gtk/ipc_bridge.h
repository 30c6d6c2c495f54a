#pragma once
// The IPC bridge of one web view: the page-side script and the message handler it posts
// to, and the way back (script evaluation in the page).

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/error.h"
#include "shell/gtk/window_state.h"

namespace tavio::shell::gtk {

// A content manager for a new web view of `state`: the page-side script and the plugins'
// scripts, injected at document start into the top frame of application-origin documents
// only; messages to `handler_name` go to the core as IPC requests.
WebKitUserContentManager* make_content_manager(const std::string& handler_name,
                                               const std::vector<std::string>& init_scripts,
                                               const std::shared_ptr<WindowState>& state);

// Hands one core->page message to the page's script.
Result<> deliver_to_page(WindowState& state, const std::string& message);

// A fresh random handler name for this process (letters and digits).
std::string random_handler_name();

}  // namespace tavio::shell::gtk
