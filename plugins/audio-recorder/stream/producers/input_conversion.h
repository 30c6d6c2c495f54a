#pragma once
// Input buffers of the formats a microphone stream is opened with, as 32-bit float samples:
// I16 as x / 32768, U16 as (x - 32768) / 32768, F32 unchanged.

#include <optional>
#include <vector>

#include "platform/audio/sample_format.h"
#include "platform/audio/stream.h"

namespace tavio::audio_recorder {

bool is_supported_input_format(platform::audio::SampleFormat format);
// None for a format that is not supported.
std::optional<std::vector<float>> convert_input_buffer(const platform::audio::InputBuffer& buffer);

}  // namespace tavio::audio_recorder
