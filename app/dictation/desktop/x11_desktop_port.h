#pragma once
// The desktop port on X11: the active window from _NET_ACTIVE_WINDOW with its WM_CLASS and
// _NET_WM_PID, focus through the window manager, the process image from /proc, the CLIPBOARD
// selection and an XTest Ctrl+V. The accessibility layer is not joined yet: no selection
// replacement, and any focused window counts as one that takes a paste.

#include <memory>
#include <string>

#include "app/dictation/desktop/desktop_port.h"

namespace tavio::app::dictation {

// None when no X display can be opened.
std::shared_ptr<DesktopPort> open_x11_desktop_port();

}  // namespace tavio::app::dictation
