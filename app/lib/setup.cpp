#include "app/lib/setup.h"

#include "base/log.h"
#include "shell/window.h"

namespace tavio::app {

void setup_app(bool debug, const shell::AppHandle& app) {
  if (debug) TAVIO_INFO("app", "Trace-level logging enabled");

  if (auto main = app.get_window("main")) {
    // Restoring and saving the main window's geometry is added with the window-state work.
    // The hidden auxiliary windows must not keep the program alive: closing the main window
    // ends it.
    auto handle = app;
    (void)main->on_window_event([handle](const shell::WindowEvent& event) {
      if (std::holds_alternative<shell::window_events::Destroyed>(event)) handle.exit(0);
    });
  } else {
    TAVIO_ERROR("app", "Main window not found during setup");
  }
  // The launch GDT file, launch deep links and their listener, the device store, the device
  // audio hand-off and the device automations join here as their subsystems are built.
}

}  // namespace tavio::app
