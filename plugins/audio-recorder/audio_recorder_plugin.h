#pragma once
// Plugin "audio-recorder": the device list, the microphone-permission answer and the idle input
// stream behind the UI's microphone meter. Failures reach the UI as the bare error text.

#include <memory>

#include "plugins/audio-recorder/stream/producers/microphone_producer.h"
#include "shell/plugin.h"

namespace tavio::audio_recorder {

std::unique_ptr<shell::Plugin> init_audio_recorder_plugin(MicrophoneSource source);

}  // namespace tavio::audio_recorder
