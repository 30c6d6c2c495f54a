#pragma once
// Plugin "rpa": UI automation for the assistant. It keeps one automation session with the
// elements found in it, and answers the session, element search and action, pointer, keyboard,
// scroll, wait, screen capture, window, batch and overlay commands through the platform it is
// given.

#include <memory>

#include "platform/uia/uia_platform.h"
#include "plugins/rpa/overlay/overlay_shortcut.h"
#include "shell/plugin.h"

namespace tavio::rpa {

// `keyboard` gives the keyboard the overlay's shortcut hooks; without one there is no shortcut.
std::unique_ptr<shell::Plugin> rpa_plugin_builder(
    platform::uia::UiaPlatform platform = platform::uia::make_uia_platform(),
    KeyboardFactory keyboard = nullptr);

}  // namespace tavio::rpa
