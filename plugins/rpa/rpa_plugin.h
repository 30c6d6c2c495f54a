#pragma once
// Plugin "rpa": UI automation for the assistant. It keeps one automation session with the
// elements found in it, and answers the session, element search and action, pointer, keyboard,
// scroll, wait, screen capture, window, batch and overlay commands through the platform it is
// given.

#include <memory>

#include "platform/uia/uia_platform.h"
#include "shell/plugin.h"

namespace tavio::rpa {

std::unique_ptr<shell::Plugin> rpa_plugin_builder(
    platform::uia::UiaPlatform platform = platform::uia::make_uia_platform());

}  // namespace tavio::rpa
