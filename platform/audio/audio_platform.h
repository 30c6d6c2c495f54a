#pragma once
// The audio facilities of the platform, chosen once at start-up: the PulseAudio backend with
// the /proc process table and desktop-entry icons, or, with TAVIO_PLATFORM=sim, the simulated
// backend (empty until scripted).

#include <memory>

#include "platform/audio/host.h"
#include "platform/audio/sessions.h"

namespace tavio::platform::audio {

struct AudioPlatform {
  std::shared_ptr<Host> host;
  std::shared_ptr<AudioSessionEnumerator> sessions;
  std::shared_ptr<ProcessTable> processes;
  std::shared_ptr<ProcessIconLoader> icons;
};

AudioPlatform make_audio_platform();

}  // namespace tavio::platform::audio
