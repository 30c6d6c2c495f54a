#pragma once
// The GTK 3 + WebKitGTK 4.1 backend: real windows with web views on the GTK main thread.
// The thread that calls make_gtk_backend() is the main thread.

#include <memory>
#include <string>

#include "shell/backend.h"
#include "shell/error.h"

namespace tavio::shell::gtk {

struct GtkBackendOptions {
  // Where web views keep page storage and caches. Empty: nothing is written to disk (tests).
  std::string web_data_dir;
};

// True when GTK can open the display ($DISPLAY / $WAYLAND_DISPLAY). Initialises GTK on
// success, so call it from the main thread.
bool display_available();

// Fails with ErrorKind::backend when there is no display.
Result<std::unique_ptr<Backend>> make_gtk_backend(GtkBackendOptions options = {});

}  // namespace tavio::shell::gtk
