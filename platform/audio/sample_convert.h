#pragma once
// Conversions between 32-bit float samples and every sample format, for backends that
// synthesise or mix audio. Integer formats map [-1, 1) onto their full range, clamped.

#include <cstddef>
#include <span>
#include <vector>

#include "platform/audio/sample_format.h"

namespace tavio::platform::audio {

// Writes `in` as `format` samples into `out`, which must hold in.size() * sample_size bytes.
void encode_samples(std::span<const float> in, SampleFormat format, std::byte* out);
// Reads `count` samples of `format` from `in` into float.
void decode_samples(const std::byte* in, std::size_t count, SampleFormat format,
                    std::span<float> out);

}  // namespace tavio::platform::audio
