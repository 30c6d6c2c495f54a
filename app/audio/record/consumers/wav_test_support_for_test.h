#pragma once
// Reading working WAV files back through libsndfile, an independent reader.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavio::app::audio {

struct ReadBack {
  int channels = 0;
  int sample_rate = 0;
  int format = 0;  // libsndfile's format word
  std::vector<float> samples;
};

// Nothing when libsndfile cannot open the file.
std::optional<ReadBack> read_wav(const std::filesystem::path& path);

// The file's raw bytes.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path);

}  // namespace tavio::app::audio
