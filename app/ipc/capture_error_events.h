#pragma once
// The capture pipeline's UI events through the application, to every window: "ERROR" with an
// IpcError payload, "AUDIO_LEVELS" with the visualiser's bars.

#include "app/audio/record/capture_events.h"
#include "shell/app_handle.h"

namespace tavio::app {

audio::CaptureEventsPtr capture_events_for(shell::AppHandle app);

}  // namespace tavio::app
