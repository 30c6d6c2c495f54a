#pragma once
// The recorder as start-up builds it: its working files in the product data folder, the
// platform's keep-awake, and the capture starts on the program's audio host.

#include <memory>

#include "app/audio/recorder/recording_state.h"
#include "platform/audio/audio_platform.h"

namespace tavio::app {

std::shared_ptr<RecordingState> make_recording_state(const platform::audio::AudioPlatform& sound);

}  // namespace tavio::app
