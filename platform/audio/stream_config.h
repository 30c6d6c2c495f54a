#pragma once
// Stream configurations: what a stream is built with, what a device offers by default, and
// the ranges it says it supports (kept in the host's order).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/audio/sample_format.h"

namespace tavio::platform::audio {

enum class DataFlow { capture, render };

// The buffer a stream asks for: the host's default, or a fixed number of frames.
struct BufferSize {
  std::optional<std::uint32_t> fixed_frames;  // absent: the host's default
  static BufferSize host_default() { return {}; }
  static BufferSize fixed(std::uint32_t frames) { return {frames}; }
  friend bool operator==(const BufferSize&, const BufferSize&) = default;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  BufferSize buffer_size;
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// The buffer sizes a device reports, in frames, or nothing reported.
struct SupportedBufferSize {
  std::optional<std::uint32_t> min_frames;
  std::optional<std::uint32_t> max_frames;
  static SupportedBufferSize unknown() { return {}; }
  static SupportedBufferSize range(std::uint32_t min, std::uint32_t max) { return {min, max}; }
  bool known() const { return min_frames.has_value(); }
  friend bool operator==(const SupportedBufferSize&, const SupportedBufferSize&) = default;
};

struct SupportedStreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SupportedBufferSize buffer_size;
  SampleFormat sample_format = SampleFormat::F32;

  // The configuration to build a stream with: same channels and rate, default buffer.
  StreamConfig config() const { return {channels, sample_rate, BufferSize::host_default()}; }
  friend bool operator==(const SupportedStreamConfig&, const SupportedStreamConfig&) = default;
};

// Rates are inclusive at both ends.
struct SupportedConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  SupportedBufferSize buffer_size;
  SampleFormat sample_format = SampleFormat::F32;

  bool contains_rate(std::uint32_t rate) const {
    return min_sample_rate <= rate && rate <= max_sample_rate;
  }
  SupportedStreamConfig with_sample_rate(std::uint32_t rate) const {
    return {channels, rate, buffer_size, sample_format};
  }
  friend bool operator==(const SupportedConfigRange&, const SupportedConfigRange&) = default;
};

// Diagnostic renderings for log lines.
std::string describe(const SupportedStreamConfig& config);
std::string describe(const StreamConfig& config);

}  // namespace tavio::platform::audio
