#include "platform/audio/audio_platform.h"

#include <cstdlib>
#include <string_view>

#include "platform/audio/linux/desktop_icon_loader.h"
#include "platform/audio/linux/proc_process_table.h"
#include "platform/audio/pulse/pulse_host.h"
#include "platform/audio/sim/sim_host.h"
#include "platform/audio/sim/sim_sessions.h"

namespace tavio::platform::audio {

AudioPlatform make_audio_platform() {
  const char* kind = std::getenv("TAVIO_PLATFORM");
  if (kind && std::string_view(kind) == "sim") {
    return {std::make_shared<sim::SimHost>(), std::make_shared<sim::SimAudioSessionEnumerator>(),
            std::make_shared<sim::SimProcessTable>(), std::make_shared<sim::SimIconLoader>()};
  }
  return {pulse::make_pulse_host(), pulse::make_pulse_session_enumerator(),
          std::make_shared<linux_backend::ProcProcessTable>(),
          std::make_shared<linux_backend::DesktopIconLoader>(
              linux_backend::DesktopIconLoader::data_dirs_from_environment())};
}

}  // namespace tavio::platform::audio
