/*
 * Reads channels and sample rate from a WAV header and sorts failures into three kinds.
 * get_wav_spec checks existence, then size, then the format chunk, and logs each refusal before
 * returning it; the caller gets the user-facing text from WavSpecError::message.
 */
#include "app/audio/mixing/wav_spec.h"
#include "app/audio/mixing/mixing_log.h"

#include <fstream>

#include "app/audio/mixing/wav_header.h"
#include "base/log.h"

namespace tavio::app::audio {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMinimumWavSize = 44;

std::string lossy(const fs::path& path) { return path.string(); }

}  // namespace

std::string WavSpecError::message() const {
  switch (kind) {
    case Kind::NotFound:
      return "WAV file not found: '" + path + "'";
    case Kind::TooSmall:
      return "WAV file too small: '" + path + "' (" + std::to_string(size) + " bytes, minimum " +
             std::to_string(kMinimumWavSize) + " bytes)";
    // Leaves the switch for the return below, so the function also ends in a return after the last
    // case.
    case Kind::ReadFailed:
      break;
  }
  return "Failed to read WAV file '" + path + "': " + reader_error;
}

std::expected<AudioSpec, WavSpecError> get_wav_spec(const fs::path& path) {
  const std::string text = lossy(path);
  std::error_code ec;
  // An error while checking, such as a folder that may not be searched, is reported as NotFound
  // too.
  if (!fs::exists(path, ec) || ec) {
    TAVIO_WARN(kRecorderLog, "[get_wav_spec] File not found: {}", text);
    return std::unexpected(WavSpecError{WavSpecError::Kind::NotFound, text, 0, {}});
  }
  std::uint64_t size = fs::file_size(path, ec);
  // On failure file_size returns the largest value, which would pass the minimum test; 0 makes it
  // TooSmall.
  if (ec) size = 0;
  TAVIO_DEBUG(kRecorderLog, "[get_wav_spec] File: {}, size: {} bytes", text, size);
  if (size < kMinimumWavSize) {
    TAVIO_WARN(kRecorderLog, "[get_wav_spec] File too small: {} ({} bytes < {} bytes minimum)", text, size,
               kMinimumWavSize);
    return std::unexpected(WavSpecError{WavSpecError::Kind::TooSmall, text, size, {}});
  }
  std::ifstream in(path, std::ios::binary);
  // This error stands if the stream did not open; otherwise read_wav_format's result replaces it.
  std::expected<WavFormatChunk, std::string> format = std::unexpected("cannot open the file");
  if (in) format = read_wav_format(in);
  if (!format) {
    TAVIO_ERROR(kRecorderLog, "[get_wav_spec] Failed to open WAV file {}: {}", text, format.error());
    return std::unexpected(WavSpecError{WavSpecError::Kind::ReadFailed, text, 0, format.error()});
  }
  TAVIO_DEBUG(kRecorderLog, "[get_wav_spec] Success: {} - channels: {}, sample_rate: {}", text,
              format->channels, format->sample_rate);
  return AudioSpec{format->channels, format->sample_rate};
}

std::string audio_spec_debug(const AudioSpec& spec) {
  return "AudioSpec { channels: " + std::to_string(spec.channels) +
         ", sample_rate: " + std::to_string(spec.sample_rate) + " }";
}

}  // namespace tavio::app::audio
