#pragma once
// The recorder as start-up builds it: its working files in the product data folder, the
// platform's keep-awake, and the capture starts on the program's audio platform.

#include <memory>

#include "app/audio/capture_devices/starts/capture_backend.h"
#include "app/audio/recorder/recording_state.h"
#include "app/audio/windows_audio_sessions/audio_session_processes.h"

namespace tavio::app {

// Null parts (no audio platform) give a recorder whose starts fail with their errors.
std::shared_ptr<RecordingState> make_recording_state(
    std::shared_ptr<audio::CaptureBackend> backend,
    std::shared_ptr<audio::AudioSessionProcesses> processes);

}  // namespace tavio::app
