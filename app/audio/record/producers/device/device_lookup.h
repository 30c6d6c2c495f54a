#pragma once
// Finding the device a capture opens and the configuration it opens it in. Names match exactly
// (no trimming, no case folding); no name means the host's default device of that direction.
// The configuration is the device's default when the device lists it as supported, else the
// same channels and rate in the most preferred sample format the device does support.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/audio/record/record_error.h"
#include "platform/audio/host.h"

namespace tavio::app::audio {

// Most preferred first.
inline constexpr std::array<platform::audio::SampleFormat, 11> kFallbackFormatOrder = {
    platform::audio::SampleFormat::F32, platform::audio::SampleFormat::I32,
    platform::audio::SampleFormat::I16, platform::audio::SampleFormat::F64,
    platform::audio::SampleFormat::I64, platform::audio::SampleFormat::I24,
    platform::audio::SampleFormat::U32, platform::audio::SampleFormat::U16,
    platform::audio::SampleFormat::U64, platform::audio::SampleFormat::U8,
    platform::audio::SampleFormat::I8};

// RecordError::NoInputDevice when nothing matches.
std::expected<platform::audio::DevicePtr, RecordError> find_input_device(
    platform::audio::Host& host, std::optional<std::string> name);
// The render device whose playback a loopback capture records; RecordError::NoOutputDevice.
std::expected<platform::audio::DevicePtr, RecordError> find_output_device(
    platform::audio::Host& host, std::optional<std::string> name);

// `output`: the device is opened for loopback, so its output ranges count.
std::expected<platform::audio::SupportedStreamConfig, RecordError> select_stream_config(
    const platform::audio::Device& device,
    const platform::audio::SupportedStreamConfig& default_config, bool output,
    std::string_view device_name);

}  // namespace tavio::app::audio
