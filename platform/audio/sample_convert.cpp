/*
 * Converts between float samples and raw buffers whose sample format is known only at run time.
 * Encoding scales, rounds and clamps each float to a signed integer, and unsigned formats then
 * shift that result so that silence sits at mid-range. Decoding picks the stored type once from
 * the format, then runs sample_to_f32 over the bytes.
 */
#include "platform/audio/sample_convert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tavio::platform::audio {

namespace {

// Rounds in the current rounding mode, by default halves to even. As I16, 0.5 gives 16384, while
// 1.0 gives 32768 and is clamped to 32767.
template <typename Int>
Int to_signed(float x, double full_scale) {
  double v = std::nearbyint(static_cast<double>(x) * full_scale);
  v = std::clamp(v, static_cast<double>(std::numeric_limits<Int>::min()),
                 static_cast<double>(std::numeric_limits<Int>::max()));
  // std::clamp lets NaN through because its comparisons are false, so NaN becomes silence here,
  // before an integer cast that is undefined for it.
  if (std::isnan(v)) v = 0;
  return static_cast<Int>(v);
}

// memcpy keeps this valid when the buffer is not aligned for T; i counts samples, not bytes.
template <typename T>
void put(std::byte* out, std::size_t i, T value) {
  std::memcpy(out + i * sizeof(T), &value, sizeof(T));
}

template <typename T>
T get(const std::byte* in, std::size_t i) {
  T value;
  std::memcpy(&value, in + i * sizeof(T), sizeof(T));
  return value;
}

}  // namespace

void encode_samples(std::span<const float> in, SampleFormat format, std::byte* out) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    const float x = in[i];
    switch (format) {
      case SampleFormat::I8: put(out, i, to_signed<std::int8_t>(x, 0x1p7)); break;
      case SampleFormat::I16: put(out, i, to_signed<std::int16_t>(x, 0x1p15)); break;
      // The 24-bit value is stored sign-extended in 32 bits, so numeric_limits cannot supply its
      // bounds.
      case SampleFormat::I24: {
        double v = std::clamp(std::nearbyint(double{x} * 0x1p23), -0x1p23, 0x1p23 - 1);
        put(out, i, static_cast<std::int32_t>(std::isnan(v) ? 0 : v));
        break;
      }
      case SampleFormat::I32: put(out, i, to_signed<std::int32_t>(x, 0x1p31)); break;
      case SampleFormat::I64: put(out, i, to_signed<std::int64_t>(x, 0x1p63)); break;
      // The sum is done in int, so 127 + 128 reaches 255 without overflow.
      case SampleFormat::U8:
        put(out, i, static_cast<std::uint8_t>(to_signed<std::int8_t>(x, 0x1p7) + 128));
        break;
      case SampleFormat::U16:
        put(out, i, static_cast<std::uint16_t>(to_signed<std::int16_t>(x, 0x1p15) + 32768));
        break;
      // The offset 2^31 does not fit in int32_t, so flipping the top bit applies it instead: 0
      // becomes 0x80000000.
      case SampleFormat::U32:
        put(out, i, static_cast<std::uint32_t>(to_signed<std::int32_t>(x, 0x1p31)) ^ 0x80000000u);
        break;
      case SampleFormat::U64:
        put(out, i,
            static_cast<std::uint64_t>(to_signed<std::int64_t>(x, 0x1p63)) ^ (1ull << 63));
        break;
      // Floats are stored unchanged, so NaN and values beyond full scale survive.
      case SampleFormat::F32: put(out, i, x); break;
      case SampleFormat::F64: put(out, i, static_cast<double>(x)); break;
    }
  }
}

namespace {

// Stops at the shorter of count and out, leaving any further output untouched.
template <typename T>
void decode_from_bytes(const std::byte* in, std::size_t count, std::span<float> out) {
  for (std::size_t i = 0; i < count && i < out.size(); ++i) out[i] = sample_to_f32(get<T>(in, i));
}

}  // namespace

void decode_samples(const std::byte* in, std::size_t count, SampleFormat format,
                    std::span<float> out) {
  switch (format) {
    case SampleFormat::I8: return decode_from_bytes<std::int8_t>(in, count, out);
    case SampleFormat::I16: return decode_from_bytes<std::int16_t>(in, count, out);
    case SampleFormat::I24: return decode_from_bytes<I24>(in, count, out);
    case SampleFormat::I32: return decode_from_bytes<std::int32_t>(in, count, out);
    case SampleFormat::I64: return decode_from_bytes<std::int64_t>(in, count, out);
    case SampleFormat::U8: return decode_from_bytes<std::uint8_t>(in, count, out);
    case SampleFormat::U16: return decode_from_bytes<std::uint16_t>(in, count, out);
    case SampleFormat::U32: return decode_from_bytes<std::uint32_t>(in, count, out);
    case SampleFormat::U64: return decode_from_bytes<std::uint64_t>(in, count, out);
    case SampleFormat::F32: return decode_from_bytes<float>(in, count, out);
    case SampleFormat::F64: return decode_from_bytes<double>(in, count, out);
  }
}

}  // namespace tavio::platform::audio
