#pragma once
// Brings the main window back where the user left it and keeps window_state.json current.
//
// restore_window_state() applies the saved geometry fitted to the window's monitor, then
// watches the window: a move or resize saves at most once per 500 ms; when moves and resizes
// stop for 500 ms a last save catches the end of the drag, and a close request saves once
// more. The waits run on the application's run time clock.

#include <chrono>

#include "shell/app_handle.h"
#include "shell/window.h"

namespace tavio::app {

inline constexpr std::chrono::milliseconds kWindowStateSaveInterval{500};

// Call once from setup with the window labelled "main". Never fails towards the caller.
void restore_window_state(const shell::AppHandle& app, const shell::Window& window);

}  // namespace tavio::app
