#include "plugins/audio-recorder/audio_recorder_plugin.h"

namespace tavio::audio_recorder {

std::unique_ptr<shell::Plugin> init_audio_recorder_plugin() { return shell::PluginBuilder("audio-recorder").build(); }

}  // namespace tavio::audio_recorder
