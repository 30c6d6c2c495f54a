#pragma once
// Plugin "audio-recorder", registered at start-up in its place among the plugins. Its commands and hooks
// are not built yet: until they are it answers no command.

#include <memory>

#include "shell/plugin.h"

namespace tavio::audio_recorder {

std::unique_ptr<shell::Plugin> init_audio_recorder_plugin();

}  // namespace tavio::audio_recorder
