#pragma once
// Conversions between 32-bit float samples and every sample format, for backends that
// synthesise or mix audio. Integer formats map [-1, 1) onto their full range, clamped.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "platform/audio/sample_format.h"

namespace tavio::platform::audio {

// Writes `in` as `format` samples into `out`, which must hold in.size() * sample_size bytes.
void encode_samples(std::span<const float> in, SampleFormat format, std::byte* out);
// Reads `count` samples of `format` from `in` into float.
void decode_samples(const std::byte* in, std::size_t count, SampleFormat format,
                    std::span<float> out);

// One captured sample as a 32-bit float. Integers are rounded to float first and then scaled
// by 2^-(bits-1), so the largest I32/I64 values give exactly 1.0; unsigned formats flip their
// top bit to become the signed value of the same width. Nothing is clamped: I24 is scaled
// without masking, F64 beyond the float range becomes an infinity, NaN passes through.
template <Sample T>
constexpr float sample_to_f32(T x) {
  if constexpr (std::is_same_v<T, float>) {
    return x;
  } else if constexpr (std::is_same_v<T, double>) {
    return static_cast<float>(x);
  } else if constexpr (std::is_same_v<T, I24>) {
    return static_cast<float>(x.value) * 0x1p-23f;
  } else if constexpr (std::is_same_v<T, std::int8_t>) {
    return static_cast<float>(x) * 0x1p-7f;
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return static_cast<float>(x) * 0x1p-15f;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return static_cast<float>(x) * 0x1p-31f;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return static_cast<float>(x) * 0x1p-63f;
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return static_cast<float>(static_cast<std::int8_t>(x ^ 0x80u)) * 0x1p-7f;
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return static_cast<float>(static_cast<std::int16_t>(x ^ 0x8000u)) * 0x1p-15f;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return static_cast<float>(static_cast<std::int32_t>(x ^ 0x80000000u)) * 0x1p-31f;
  } else {
    static_assert(std::is_same_v<T, std::uint64_t>);
    return static_cast<float>(static_cast<std::int64_t>(x ^ (std::uint64_t{1} << 63))) * 0x1p-63f;
  }
}

// Element i of `out` from element i of `in`, for min(in, out) elements; one pass, no branch
// per sample.
template <Sample T>
void decode_samples(std::span<const T> in, std::span<float> out) {
  const std::size_t n = in.size() < out.size() ? in.size() : out.size();
  if constexpr (std::is_same_v<T, float>) {
    std::copy_n(in.data(), n, out.data());
    return;
  }
  const T* __restrict src = in.data();
  float* __restrict dst = out.data();
  std::size_t i = 0;
  // Blocks of a fixed size let the compiler use vector instructions at -O2 as well.
  constexpr std::size_t kBlock = 8;
  for (; i + kBlock <= n; i += kBlock) {
    for (std::size_t k = 0; k < kBlock; ++k) dst[i + k] = sample_to_f32(src[i + k]);
  }
  for (; i < n; ++i) dst[i] = sample_to_f32(src[i]);
}

}  // namespace tavio::platform::audio
