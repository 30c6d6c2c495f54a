#pragma once
// The sample formats the audio host layer knows, in their fixed code order, and the C++
// element type that carries each one in a stream's interleaved buffers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavio::platform::audio {

enum class SampleFormat : std::uint8_t {
  I8 = 0,
  I16 = 1,
  I24 = 2,
  I32 = 3,
  I64 = 4,
  U8 = 5,
  U16 = 6,
  U32 = 7,
  U64 = 8,
  F32 = 9,
  F64 = 10,
};

inline constexpr std::array<SampleFormat, 11> kAllSampleFormats = {
    SampleFormat::I8,  SampleFormat::I16, SampleFormat::I24, SampleFormat::I32,
    SampleFormat::I64, SampleFormat::U8,  SampleFormat::U16, SampleFormat::U32,
    SampleFormat::U64, SampleFormat::F32, SampleFormat::F64};

// "I8" … "F64".
std::string_view sample_format_name(SampleFormat format);
// Bytes one sample occupies in a buffer; I24 lives in 32 bits.
std::size_t sample_size(SampleFormat format);
bool is_float(SampleFormat format);

// A 24-bit sample held right-justified and sign-extended in 32 bits, so that a buffer of I24
// has its own element type and cannot be mistaken for I32.
struct I24 {
  std::int32_t value = 0;
  friend constexpr bool operator==(I24, I24) = default;
};
static_assert(sizeof(I24) == 4);

template <typename T>
struct SampleTraits;
template <> struct SampleTraits<std::int8_t> { static constexpr SampleFormat format = SampleFormat::I8; };
template <> struct SampleTraits<std::int16_t> { static constexpr SampleFormat format = SampleFormat::I16; };
template <> struct SampleTraits<I24> { static constexpr SampleFormat format = SampleFormat::I24; };
template <> struct SampleTraits<std::int32_t> { static constexpr SampleFormat format = SampleFormat::I32; };
template <> struct SampleTraits<std::int64_t> { static constexpr SampleFormat format = SampleFormat::I64; };
template <> struct SampleTraits<std::uint8_t> { static constexpr SampleFormat format = SampleFormat::U8; };
template <> struct SampleTraits<std::uint16_t> { static constexpr SampleFormat format = SampleFormat::U16; };
template <> struct SampleTraits<std::uint32_t> { static constexpr SampleFormat format = SampleFormat::U32; };
template <> struct SampleTraits<std::uint64_t> { static constexpr SampleFormat format = SampleFormat::U64; };
template <> struct SampleTraits<float> { static constexpr SampleFormat format = SampleFormat::F32; };
template <> struct SampleTraits<double> { static constexpr SampleFormat format = SampleFormat::F64; };

template <typename T>
concept Sample = requires { SampleTraits<T>::format; };

template <Sample T>
inline constexpr SampleFormat sample_format_of = SampleTraits<T>::format;

}  // namespace tavio::platform::audio
