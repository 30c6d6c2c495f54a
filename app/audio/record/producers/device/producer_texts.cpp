/*
 * Turns configuration ranges and lists into strings without logging or changing anything. A range
 * list becomes text in two steps, first the format names and then their list form, so names pass
 * through the same quoting as other texts.
 */
#include "app/audio/record/producers/device/producer_texts.h"

#include <fmt/format.h>

#include "base/quoted_text.h"

namespace tavio::app::audio {

std::string format_stream_config(const platform::audio::SupportedConfigRange& range) {
  // Doubled braces print as single literal ones, and each range is spelled out even when both ends
  // agree, as in 48000-48000Hz.
  return fmt::format("{{channels: {}, sample_rate: {}-{}Hz, format: {}}}", range.channels,
                     range.min_sample_rate, range.max_sample_rate,
                     platform::audio::sample_format_name(range.sample_format));
}

std::vector<std::string> supported_format_names(
    std::span<const platform::audio::SupportedConfigRange> ranges) {
  std::vector<std::string> names;
  names.reserve(ranges.size());
  for (const auto& range : ranges) {
    names.emplace_back(platform::audio::sample_format_name(range.sample_format));
  }
  return names;
}

std::string list_form(std::span<const std::string> texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted_text(texts[i]);
  }
  return out + "]";
}

std::string list_form(std::span<const std::uint32_t> numbers) {
  return fmt::format("[{}]", fmt::join(numbers, ", "));
}

}  // namespace tavio::app::audio
