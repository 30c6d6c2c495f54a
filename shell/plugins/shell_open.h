#pragma once
// Plugin "shell": open {path} hands a web or mail address (http, https, mailto, tel) to the
// desktop's handler through xdg-open, which is killed if it has not finished within its
// deadline. Choosing the opening program ("with") is refused. Running programs (execute,
// spawn, stdin_write, kill) is always refused: no program is in scope. Its page script makes
// links with target="_blank" open in the system browser.

#include <memory>

#include "shell/plugin.h"
#include "shell/process_launcher.h"

namespace tavio::shell {

// True for the addresses open accepts.
bool is_openable_address(std::string_view address);

std::unique_ptr<Plugin> make_shell_plugin(std::shared_ptr<ProcessLauncher> launcher = nullptr);

}  // namespace tavio::shell
