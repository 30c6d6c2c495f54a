#pragma once
// The device's live audio into the online session: started once by the set-up step, the audio
// relay on the device plugin's frames and the file-name capture on its device state. Both run
// until their source closes. Without the device plugin nothing starts (logged).

#include "shell/app_handle.h"

namespace tavio::app {

void wire_device_audio_handoff(const shell::AppHandle& app);

}  // namespace tavio::app
