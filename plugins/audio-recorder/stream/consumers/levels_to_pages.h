#pragma once
// The level bars as the application's pages receive them: the "AUDIO_LEVELS" event to every page.

#include "plugins/audio-recorder/stream/consumers/visualizer_consumer.h"
#include "shell/app_handle.h"

namespace tavio::audio_recorder {

// A failed emit (the application is closing) is dropped.
LevelsSink levels_to_pages(shell::AppHandle app);

}  // namespace tavio::audio_recorder
