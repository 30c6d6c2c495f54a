/*
 * Reads two environment variables into options, then builds one matching set of audio backends
 * from them. Every member of the returned set comes from the same branch, so simulated and real
 * parts are not mixed. The simulated branch can fail, on a bad description; the sound-server
 * branch has no error return.
 */
#include "platform/audio/audio_platform.h"

#include <cstdlib>
#include <string_view>

#include "base/log.h"
#include "platform/audio/linux/desktop_icon_loader.h"
#include "platform/audio/linux/proc_process_table.h"
#include "platform/audio/pulse/pulse_host.h"
#include "platform/audio/pulse/pulse_process_loopback.h"
#include "platform/audio/sim/sim_description.h"
#include "platform/audio/sim/sim_host.h"
#include "platform/audio/sim/sim_process_loopback.h"
#include "platform/audio/sim/sim_sessions.h"

namespace tavio::platform::audio {

AudioPlatformOptions AudioPlatformOptions::from_environment() {
  AudioPlatformOptions options;
  const char* kind = std::getenv("TAVIO_PLATFORM");
  // The match is exact and case-sensitive: "SIM" or an unset variable selects the sound server.
  options.simulated = kind && std::string_view(kind) == "sim";
  // An empty value counts as unset, so it does not become an empty path that would then fail to
  // load.
  if (const char* description = std::getenv("TAVIO_SIM_AUDIO"); description && *description) {
    options.sim_description = description;
  }
  return options;
}

std::expected<AudioPlatform, std::string> make_audio_platform(const AudioPlatformOptions& options) {
  if (options.simulated) {
    std::shared_ptr<sim::SimHost> host = std::make_shared<sim::SimHost>();
    if (options.sim_description) {
      auto described = sim::load_sim_host(*options.sim_description);
      if (!described) return std::unexpected(described.error());
      host = std::move(*described);
    }
    // A description shapes the host alone; the other four simulated parts start
    // default-constructed either way.
    return AudioPlatform{host, std::make_shared<sim::SimAudioSessionEnumerator>(),
                         std::make_shared<sim::SimProcessTable>(),
                         std::make_shared<sim::SimIconLoader>(),
                         std::make_shared<sim::SimProcessLoopbackClient>()};
  }
  // A leftover description is harmless to the real backend, so it is reported and start-up goes
  // on.
  if (options.sim_description) {
    TAVIO_WARN("platform::audio", "TAVIO_SIM_AUDIO is ignored: TAVIO_PLATFORM is not \"sim\"");
  }
  return AudioPlatform{pulse::make_pulse_host(), pulse::make_pulse_session_enumerator(),
                       std::make_shared<linux_backend::ProcProcessTable>(),
                       std::make_shared<linux_backend::DesktopIconLoader>(
                           linux_backend::DesktopIconLoader::data_dirs_from_environment()),
                       std::make_shared<pulse::PulseProcessLoopbackClient>()};
}

}  // namespace tavio::platform::audio
