/*
 * Renders stream configurations as one-line text for logs; doubled braces in the formats print as
 * single ones.
 */
#include "platform/audio/stream_config.h"

#include <fmt/format.h>

namespace tavio::platform::audio {

namespace {
// Only the minimum decides whether a range is known. A minimum of 64 without a maximum prints
// "Range { min: 64, max: 0 }".
std::string describe_buffer(const SupportedBufferSize& b) {
  if (!b.known()) return "Unknown";
  return fmt::format("Range {{ min: {}, max: {} }}", *b.min_frames, b.max_frames.value_or(0));
}
}  // namespace

std::string describe(const SupportedStreamConfig& c) {
  return fmt::format(
      "SupportedStreamConfig {{ channels: {}, sample_rate: {}, buffer_size: {}, "
      "sample_format: {} }}",
      c.channels, c.sample_rate, describe_buffer(c.buffer_size),
      sample_format_name(c.sample_format));
}

// Prints "Fixed(480)" for 480 requested frames.
std::string describe(const StreamConfig& c) {
  return fmt::format("StreamConfig {{ channels: {}, sample_rate: {}, buffer_size: {} }}",
                     c.channels, c.sample_rate,
                     c.buffer_size.fixed_frames ? fmt::format("Fixed({})", *c.buffer_size.fixed_frames)
                                                : std::string("Default"));
}

}  // namespace tavio::platform::audio
