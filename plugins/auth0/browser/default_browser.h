#pragma once
// Which browser the sign-in page will most likely open in: the desktop's handler for "https"
// links (xdg-mime's x-scheme-handler/https association), classified into a browser kind. The
// answer is only reported; the page is always opened through the desktop's default handler.
// Detection never fails towards its caller: every failure gives Unknown.

#include "plugins/auth0/browser/browser_kind.h"
#include "shell/process_launcher.h"

namespace tavio::auth0 {

inline constexpr std::string_view kDetectionSource = "xdg_mime";

// Blocking (runs xdg-mime); call it off the event loop.
DetectedBrowser detect_default_browser(shell::ProcessLauncher& launcher);

}  // namespace tavio::auth0
