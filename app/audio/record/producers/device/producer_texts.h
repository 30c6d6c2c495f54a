#pragma once
// Texts of the device producer's set-up: a supported configuration range in one line, the
// format names of a device's ranges, and the list form every list in a log line or error text
// is written in: ["a", "b\"c"] for texts, [8000, 16000] for numbers, [] when empty.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/stream_config.h"

namespace tavio::app::audio {

// {channels: 2, sample_rate: 44100-48000Hz, format: F32}
std::string format_stream_config(const platform::audio::SupportedConfigRange& range);
// One name per range, in the ranges' order, repeats kept.
std::vector<std::string> supported_format_names(
    std::span<const platform::audio::SupportedConfigRange> ranges);

std::string list_form(std::span<const std::string> texts);
std::string list_form(std::span<const std::uint32_t> numbers);

}  // namespace tavio::app::audio
