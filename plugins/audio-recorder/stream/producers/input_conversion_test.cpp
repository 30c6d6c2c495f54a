/*
 * Compares converted samples with exact floats, which works because dividing a 16-bit integer by
 * 32768, a power of two, loses nothing in a float.
 */
#include "plugins/audio-recorder/stream/producers/input_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tavio::audio_recorder {
namespace {

namespace pa = platform::audio;

TEST(InputConversion, TableOfSupportedFormats) {
  const std::int16_t i16[] = {0, 16384, -32768, 32767};
  auto a = convert_input_buffer(pa::InputBuffer(pa::SampleFormat::I16, i16, 4));
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (std::vector<float>{0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f}));

  // The midpoint 32768 is silence: 49152 - 32768 = 16384, and 16384 / 32768 = 0.5. The top value
  // 65535 gives 32767 / 32768, just short of 1.
  const std::uint16_t u16[] = {32768, 0, 65535, 49152};
  auto b = convert_input_buffer(pa::InputBuffer(pa::SampleFormat::U16, u16, 4));
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (std::vector<float>{0.0f, -1.0f, 32767.0f / 32768.0f, 0.5f}));

  const float f32[] = {0.25f, -1.5f, 2.0f};
  auto c = convert_input_buffer(pa::InputBuffer(pa::SampleFormat::F32, f32, 3));
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (std::vector<float>{0.25f, -1.5f, 2.0f}));  // unchanged, even out of range
}

TEST(InputConversion, OtherFormatsAreNotSupported) {
  // Walks the platform's whole list, so a format added there is expected to be refused until this
  // condition names it.
  for (auto format : pa::kAllSampleFormats) {
    const bool supported = format == pa::SampleFormat::I16 || format == pa::SampleFormat::U16 ||
                           format == pa::SampleFormat::F32;
    EXPECT_EQ(is_supported_input_format(format), supported) << pa::sample_format_name(format);
  }
  const std::int32_t i32[] = {1};
  EXPECT_FALSE(convert_input_buffer(pa::InputBuffer(pa::SampleFormat::I32, i32, 1)));
}

}  // namespace
}  // namespace tavio::audio_recorder
