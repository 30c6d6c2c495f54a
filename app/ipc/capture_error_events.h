#pragma once
// The capture pipeline's UI events through the application, to every window: "ERROR" with an
// IpcError payload, "AUDIO_LEVELS" with the visualiser's bars. And what a capture start needs of
// the application: those events and the platform's capture state.

#include "app/audio/capture_devices/starts/capture_app.h"
#include "app/audio/record/capture_events.h"
#include "shell/app_handle.h"

namespace tavio::app {

audio::CaptureEventsPtr capture_events_for(shell::AppHandle app);

// The backend and process list are null when the program runs without an audio platform; a
// start then fails with its error instead of opening anything.
audio::CaptureApp capture_app_for(const shell::AppHandle& app);

}  // namespace tavio::app
