#pragma once
// The audio facilities of the platform, chosen once at start-up: the PulseAudio backend (also
// PipeWire's pulse server) with the /proc process table and desktop-entry icons, or, with
// TAVIO_PLATFORM=sim, the simulated backend: empty, or the host a description file gives
// (TAVIO_SIM_AUDIO). Nothing here talks to the sound server: the backend connects on first use.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/host.h"
#include "platform/audio/process_loopback.h"
#include "platform/audio/sessions.h"

namespace tavio::platform::audio {

struct AudioPlatform {
  std::shared_ptr<Host> host;
  std::shared_ptr<AudioSessionEnumerator> sessions;
  std::shared_ptr<ProcessTable> processes;
  std::shared_ptr<ProcessIconLoader> icons;
  // Capture of what one process tree plays.
  std::shared_ptr<ProcessLoopbackClient> loopback;
};

struct AudioPlatformOptions {
  bool simulated = false;                                // TAVIO_PLATFORM=sim
  std::optional<std::filesystem::path> sim_description;  // TAVIO_SIM_AUDIO
  static AudioPlatformOptions from_environment();
  static AudioPlatformOptions sound_server() { return {}; }
  static AudioPlatformOptions sim(std::optional<std::filesystem::path> description = {}) {
    return {true, std::move(description)};
  }
};

// Fails only when the simulated host's description cannot be read.
std::expected<AudioPlatform, std::string> make_audio_platform(
    const AudioPlatformOptions& options = AudioPlatformOptions::from_environment());

}  // namespace tavio::platform::audio
