#pragma once
// Test fixtures of the mixing area: working WAV files as the capture writes them (a 68-byte
// extensible header whose size fields may be stale), fake ffmpeg scripts and a reader of
// decoded audio.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sndfile.h>

#include "app/audio/record/capture_config.h"

namespace tavio::app::audio::test {

inline void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A float WAV with an extensible format chunk, an optional odd-sized chunk in front of "data",
// and size fields left at 0 (a file still being written).
inline std::string working_wav_header(const AudioSpec& spec, bool odd_chunk = false) {
  std::string h = "RIFF";
  put_le(h, 0, 4);
  h += "WAVEfmt ";
  put_le(h, 40, 4);
  put_le(h, 0xFFFE, 2);
  put_le(h, spec.channels, 2);
  put_le(h, spec.sample_rate, 4);
  put_le(h, std::uint64_t{spec.sample_rate} * spec.channels * 4, 4);
  put_le(h, spec.channels * 4u, 2);
  put_le(h, 32, 2);
  put_le(h, 22, 2);
  put_le(h, 32, 2);
  put_le(h, 0, 4);
  h += std::string("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
  if (odd_chunk) {
    h += "LIST";
    put_le(h, 3, 4);
    h += std::string("abc\0", 4);  // three bytes and the pad byte
  }
  h += "data";
  put_le(h, 0, 4);
  return h;
}

// Frames whose every sample is its frame number (exact in float up to 2^24).
inline std::string numbered_frames(const AudioSpec& spec, std::uint64_t first, std::uint64_t count) {
  std::string out;
  out.reserve(count * spec.channels * 4);
  for (std::uint64_t f = first; f < first + count; ++f) {
    const float value = static_cast<float>(f);
    for (int c = 0; c < spec.channels; ++c) out.append(reinterpret_cast<const char*>(&value), 4);
  }
  return out;
}

// A tone, so that an MP3 encoder has something to encode.
inline std::string tone_frames(const AudioSpec& spec, std::uint64_t count) {
  std::string out;
  out.reserve(count * spec.channels * 4);
  for (std::uint64_t f = 0; f < count; ++f) {
    const float value = (f / 50) % 2 ? 0.25f : -0.25f;
    for (int c = 0; c < spec.channels; ++c) out.append(reinterpret_cast<const char*>(&value), 4);
  }
  return out;
}

inline void append_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app).write(bytes.data(),
                                                              static_cast<std::streamsize>(bytes.size()));
}

// A script standing in for ffmpeg.
inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

struct Decoded {
  std::int64_t frames = -1;
  int sample_rate = 0;
  int channels = 0;
};

inline Decoded decode(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  sf_close(file);
  return Decoded{info.frames, info.samplerate, info.channels};
}

// The float samples of a WAV file, all channels interleaved.
inline std::vector<float> samples(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<float> out(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, out.data(), info.frames);
  sf_close(file);
  return out;
}

}  // namespace tavio::app::audio::test
