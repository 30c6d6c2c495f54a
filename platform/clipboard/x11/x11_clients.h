#pragma once
// Which X client made a window, and its process, as the server's X Resource extension tells.

#include <X11/Xlib.h>
#include <sys/types.h>

namespace tavio::platform::clipboard::x11 {

// The resource base of the client that made `window`; 0 when the server does not say.
XID client_of(Display* d, Window window);
// The process of that client, as the server knows it (local clients); 0 when it does not say.
pid_t client_process(Display* d, Window window);

}  // namespace tavio::platform::clipboard::x11
