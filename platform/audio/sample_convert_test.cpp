#include "platform/audio/sample_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace tavio::platform::audio {
namespace {

TEST(SampleConvert, EncodesFullScaleAndClampsPerFormat) {
  const std::vector<float> in = {-1.0f, 0.0f, 0.5f, 2.0f};
  std::vector<std::byte> raw(in.size() * 8);

  encode_samples(in, SampleFormat::I16, raw.data());
  std::int16_t i16[4];
  std::memcpy(i16, raw.data(), sizeof i16);
  EXPECT_EQ(std::vector<std::int16_t>(i16, i16 + 4),
            (std::vector<std::int16_t>{-32768, 0, 16384, 32767}));

  encode_samples(in, SampleFormat::U8, raw.data());
  std::uint8_t u8[4];
  std::memcpy(u8, raw.data(), sizeof u8);
  EXPECT_EQ(std::vector<std::uint8_t>(u8, u8 + 4), (std::vector<std::uint8_t>{0, 128, 192, 255}));

  encode_samples(in, SampleFormat::I24, raw.data());
  std::int32_t i24[4];
  std::memcpy(i24, raw.data(), sizeof i24);
  EXPECT_EQ(std::vector<std::int32_t>(i24, i24 + 4),
            (std::vector<std::int32_t>{-8388608, 0, 4194304, 8388607}));
}

TEST(SampleConvert, EveryFormatRoundTripsExactValues) {
  const std::vector<float> in = {-1.0f, -0.5f, 0.0f, 0.25f};
  for (SampleFormat f : kAllSampleFormats) {
    std::vector<std::byte> raw(in.size() * sample_size(f));
    encode_samples(in, f, raw.data());
    std::vector<float> out(in.size());
    decode_samples(raw.data(), in.size(), f, out);
    EXPECT_EQ(out, in) << sample_format_name(f);
  }
}

}  // namespace
}  // namespace tavio::platform::audio
