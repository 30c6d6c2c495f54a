#pragma once
// The FFmpeg filter graph that mixes the microphone (input 0) with the computer's sound
// (input 1): both resampled to 48000 Hz, spread or kept to stereo, the microphone raised 3×,
// mixed by amix with the given duration mode. Also the byte sizes of the mixing logs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/audio/record/capture_config.h"

namespace tavio::app::audio {

// The graph for the two sources' channel counts. It ends without a ";": FFmpeg 5.1 takes a
// trailing separator for an empty filter and refuses the graph.
std::string filter_graph(std::uint16_t mic_channels, std::uint16_t speaker_channels,
                         std::string_view duration);

// From the formats the captures reported.
std::string build_filter_complex_with_spec(const AudioSpec& mic, const AudioSpec& speaker,
                                           std::string_view duration);

// From the two files' headers; the failure is the first file's WavSpecError text.
std::expected<std::string, std::string> build_filter_complex(const std::filesystem::path& mic,
                                                             const std::filesystem::path& speaker,
                                                             std::string_view duration);

// "1023B", "1.5KB", "1.0MB", "1.50GB" (units of 1024).
std::string format_byte_size(std::uint64_t bytes);

}  // namespace tavio::app::audio
