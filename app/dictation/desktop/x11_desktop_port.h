#pragma once
// The desktop port on X11: the active window from _NET_ACTIVE_WINDOW with its WM_CLASS and
// _NET_WM_PID, focus through the window manager, the process image from /proc, the CLIPBOARD
// selection and an XTest Ctrl+V; the focused editable text and the caret come from the
// accessibility tree of the active window's process (`AccessibleText`).

#include <memory>
#include <string>

#include "app/dictation/desktop/desktop_port.h"
#include "platform/atspi/atspi_worker.h"

namespace tavio::app::dictation {

// None when no X display can be opened. `accessibility` may be null: no process can then be
// asked about its focused text.
std::shared_ptr<DesktopPort> open_x11_desktop_port(
    std::shared_ptr<platform::atspi::AtspiWorker> accessibility = nullptr);

}  // namespace tavio::app::dictation
