#pragma once
// A simulated audio host described in a JSON file, so that tests of the whole program can give
// it devices from outside the process (TAVIO_SIM_AUDIO). Example:
//   {"inputs":  [{"name": "Desk Mic", "default": true,
//                 "config": {"channels": 1, "sample_rate": 16000, "sample_format": "I16"},
//                 "signal": {"tone": 440, "amplitude": 0.25}}],
//    "outputs": [{"name": "Speakers", "default": true, "signal": {"wav": "music.wav"}}]}
// A device's keys: "name" (required), "default", "config" (its default configuration;
// "channels", "sample_rate", "sample_format"), "supported_configs" (ranges: "channels",
// "min_sample_rate", "max_sample_rate", "sample_format"; by default the configuration alone)
// and "signal" (what it hears, or what the system plays on an output: a tone in Hz with an
// optional amplitude, or a sound file, relative to the description's folder), fed in real
// time. Unknown keys are errors; every error names the file, line and column.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/audio/sim/sim_host.h"

namespace tavio::platform::audio::sim {

std::expected<std::shared_ptr<SimHost>, std::string> load_sim_host(
    const std::filesystem::path& file);

// `file` names the text in errors and is where relative sound files are looked up from.
std::expected<std::shared_ptr<SimHost>, std::string> sim_host_from_description(
    std::string_view text, const std::filesystem::path& file);

}  // namespace tavio::platform::audio::sim
