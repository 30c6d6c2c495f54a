#pragma once
// Plugin "rpa": UI automation for the assistant. It keeps one automation session with the
// elements found in it, and answers the session commands; the input, screen, window, element,
// batch and overlay commands are named in its command table but not answered yet, so the
// shell reports them as unknown commands.

#include <memory>

#include "shell/plugin.h"

namespace tavio::rpa {

std::unique_ptr<shell::Plugin> rpa_plugin_builder();

}  // namespace tavio::rpa
