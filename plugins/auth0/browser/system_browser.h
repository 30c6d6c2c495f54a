#pragma once
// Opens an address with the desktop's default handler for it ("gio open", which follows the
// desktop's associations and returns once the handler has been started). The browser is not
// waited for and outlives the call.

#include <expected>
#include <string>
#include <string_view>

#include "shell/process_launcher.h"

namespace tavio::auth0 {

// Blocking; the failure text says why the desktop refused.
std::expected<void, std::string> open_in_default_browser(shell::ProcessLauncher& launcher, std::string_view url);

}  // namespace tavio::auth0
