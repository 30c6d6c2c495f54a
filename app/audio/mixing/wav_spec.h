#pragma once
// The channel count and sample rate of a WAV file, from its header.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "app/audio/record/capture_config.h"

namespace tavio::app::audio {

struct WavSpecError {
  enum class Kind { NotFound, TooSmall, ReadFailed };
  Kind kind;
  std::string path;
  std::uint64_t size = 0;     // TooSmall
  std::string reader_error;   // ReadFailed
  // "WAV file not found: 'P'", "WAV file too small: 'P' (N bytes, minimum 44 bytes)",
  // "Failed to read WAV file 'P': E"
  std::string message() const;
};

std::expected<AudioSpec, WavSpecError> get_wav_spec(const std::filesystem::path& path);

// AudioSpec { channels: 1, sample_rate: 48000 }
std::string audio_spec_debug(const AudioSpec& spec);

}  // namespace tavio::app::audio
