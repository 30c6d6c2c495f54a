#pragma once
// Plugin "rpa": UI automation for the assistant. It keeps one automation session with the
// elements found in it, and answers the session, pointer, keyboard, scroll, wait, screen
// capture and window commands through the platform it is given; the element, batch and overlay
// commands are named in its command table but not answered yet, so the shell reports them as
// unknown commands.

#include <memory>

#include "platform/uia/uia_platform.h"
#include "shell/plugin.h"

namespace tavio::rpa {

std::unique_ptr<shell::Plugin> rpa_plugin_builder(
    platform::uia::UiaPlatform platform = platform::uia::make_uia_platform());

}  // namespace tavio::rpa
