#pragma once
// Reading a WAV file's header without trusting its size fields: the working files grow while
// they are read, so only the file's current length counts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <istream>
#include <string>

namespace tavio::app::audio {

// Walks the RIFF chunks from byte 12 to the "data" chunk and returns the position just after
// its 8-byte header; skips other chunks (and their pad byte) by seeking. Fails with "Could not
// find 'data' chunk in WAV file" when a chunk header cannot be read first.
std::expected<std::uint64_t, std::string> find_wav_data_offset(std::istream& in);

struct WavFormatChunk {
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

// The "RIFF"/"WAVE" tags and the format chunk, or what is wrong with them.
std::expected<WavFormatChunk, std::string> read_wav_format(std::istream& in);

}  // namespace tavio::app::audio
