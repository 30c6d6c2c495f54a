/*
 * Pins the numeric results of the sample conversions and the way a typed stream treats buffers of
 * the wrong format. The conversion tests compare floats for exact equality, which works because
 * scaling by powers of two adds no rounding to the values they use. The last test needs no audio
 * hardware: a fake device keeps the stream's callback, and the test pushes buffers through it by
 * hand.
 */
#include "platform/audio/sample_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/audio/device.h"
#include "testing/log_capture.h"

namespace tavio::platform::audio {
namespace {

TEST(SampleConvert, EncodesFullScaleAndClampsPerFormat) {
  // 2.0 lies past full scale and must saturate, while -1.0 lands exactly on the lowest value.
  const std::vector<float> in = {-1.0f, 0.0f, 0.5f, 2.0f};
  // Eight bytes per sample fit the widest format, so one buffer serves all the encodings below.
  std::vector<std::byte> raw(in.size() * 8);

  encode_samples(in, SampleFormat::I16, raw.data());
  std::int16_t i16[4];
  std::memcpy(i16, raw.data(), sizeof i16);
  EXPECT_EQ(std::vector<std::int16_t>(i16, i16 + 4),
            (std::vector<std::int16_t>{-32768, 0, 16384, 32767}));

  // U8 is the I8 result plus 128: 0.5 scales to 64 and is stored as 192, while 2.0 clamps to 127
  // and is stored as 255.
  encode_samples(in, SampleFormat::U8, raw.data());
  std::uint8_t u8[4];
  std::memcpy(u8, raw.data(), sizeof u8);
  EXPECT_EQ(std::vector<std::uint8_t>(u8, u8 + 4), (std::vector<std::uint8_t>{0, 128, 192, 255}));

  // I24 samples are written as four bytes each, so they are read back as int32_t; 0.5 times 2^23
  // is 4194304.
  encode_samples(in, SampleFormat::I24, raw.data());
  std::int32_t i24[4];
  std::memcpy(i24, raw.data(), sizeof i24);
  EXPECT_EQ(std::vector<std::int32_t>(i24, i24 + 4),
            (std::vector<std::int32_t>{-8388608, 0, 4194304, 8388607}));
}

TEST(SampleConvert, EveryFormatRoundTripsExactValues) {
  // These are whole steps even in 8 bits (-128, -64, 0 and 32), so no format has to round them.
  // 1.0 would not fit here: I8 clamps it to 127, which decodes to 0.9921875.
  const std::vector<float> in = {-1.0f, -0.5f, 0.0f, 0.25f};
  for (SampleFormat f : kAllSampleFormats) {
    std::vector<std::byte> raw(in.size() * sample_size(f));
    encode_samples(in, f, raw.data());
    std::vector<float> out(in.size());
    decode_samples(raw.data(), in.size(), f, out);
    EXPECT_EQ(out, in) << sample_format_name(f);
  }
}

// One captured value and the float it must become, exactly.
struct Case {
  std::string name;
  float got;
  float want;
};

// The I32 maximum, 2^31 - 1, has no exact float and rounds up to 2^31, hence 1.0. 16777215 does
// fit in a float's 24 significant bits, and divided by 2^23 it stays just under 2, which shows
// that I24 is not clamped. Unsigned values flip their top bit first: U8 255 becomes 127, and
// 127/128 is 0.9921875.
TEST(SampleConvert, CaptureTableGivesExactValuesForEveryFormat) {
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {"I8 -128", sample_to_f32(std::int8_t{-128}), -1.0f},
      {"I8 127", sample_to_f32(std::int8_t{127}), 0.9921875f},
      {"I16 32767", sample_to_f32(std::int16_t{32767}), 0.999969482421875f},
      {"I16 -32768", sample_to_f32(std::int16_t{-32768}), -1.0f},
      {"I24 8388607", sample_to_f32(I24{8388607}), 0.99999988079071044921875f},
      {"I24 16777215 unmasked", sample_to_f32(I24{16777215}), 1.99999988079071044921875f},
      {"I24 -8388608", sample_to_f32(I24{-8388608}), -1.0f},
      {"I32 max", sample_to_f32(std::int32_t{2147483647}), 1.0f},
      {"I32 min", sample_to_f32(std::numeric_limits<std::int32_t>::min()), -1.0f},
      {"I64 max", sample_to_f32(i64max), 1.0f},
      {"U8 0", sample_to_f32(std::uint8_t{0}), -1.0f},
      {"U8 128", sample_to_f32(std::uint8_t{128}), 0.0f},
      {"U8 255", sample_to_f32(std::uint8_t{255}), 0.9921875f},
      {"U16 0", sample_to_f32(std::uint16_t{0}), -1.0f},
      {"U16 32768", sample_to_f32(std::uint16_t{32768}), 0.0f},
      {"U16 65535", sample_to_f32(std::uint16_t{65535}), 0.999969482421875f},
      {"U32 max", sample_to_f32(std::uint32_t{4294967295u}), 1.0f},
      {"U32 0", sample_to_f32(std::uint32_t{0}), -1.0f},
      {"U64 max", sample_to_f32(u64max), 1.0f},
      {"U64 midpoint", sample_to_f32(std::uint64_t{1} << 63), 0.0f},
      {"F32 -0.25", sample_to_f32(-0.25f), -0.25f},
      {"F64 1.5", sample_to_f32(1.5), 1.5f},
      {"F64 1e300", sample_to_f32(1e300), std::numeric_limits<float>::infinity()},
      {"F64 -1e300", sample_to_f32(-1e300), -std::numeric_limits<float>::infinity()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // NaN never compares equal, not even to itself, so it cannot go through the table's EXPECT_EQ.
  EXPECT_TRUE(std::isnan(sample_to_f32(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_TRUE(std::isnan(sample_to_f32(std::numeric_limits<double>::quiet_NaN())));
}

// The typed and the byte overload take different loops to the same sample_to_f32. Five samples are
// fewer than the typed overload's block of 8, so its remainder loop handles them all.
TEST(SampleConvert, TypedAndByteDecodingAgreeAndAnEmptyBufferGivesNothing) {
  const std::vector<std::int16_t> in = {-32768, -1, 0, 1, 32767};
  std::vector<float> typed(in.size());
  decode_samples(std::span<const std::int16_t>(in), typed);
  std::vector<float> bytes(in.size());
  decode_samples(reinterpret_cast<const std::byte*>(in.data()), in.size(), SampleFormat::I16,
                 bytes);
  EXPECT_EQ(typed, bytes);
  EXPECT_EQ(typed.back(), 0.999969482421875f);

  // With zero elements no loop body runs, so the empty spans' pointers are not read.
  std::vector<float> none;
  decode_samples(std::span<const std::int16_t>(), none);
  EXPECT_TRUE(none.empty());
}

// A backend with a fault: it tags every buffer as I16 whatever it was asked for.
class MislabellingDevice final : public Device {
 public:
  // Public so that a test can call it after the build has returned.
  InputDataCallback callback;
  DataFlow data_flow() const override { return DataFlow::capture; }
  std::expected<std::string, AudioError> name() const override { return "faulty"; }
  std::expected<SupportedStreamConfig, AudioError> default_input_config() const override {
    return std::unexpected(AudioError::invalid_argument());
  }
  std::expected<SupportedStreamConfig, AudioError> default_output_config() const override {
    return std::unexpected(AudioError::invalid_argument());
  }
  std::expected<std::vector<SupportedConfigRange>, AudioError> supported_input_configs()
      const override {
    return std::vector<SupportedConfigRange>{};
  }
  std::expected<std::vector<SupportedConfigRange>, AudioError> supported_output_configs()
      const override {
    return std::vector<SupportedConfigRange>{};
  }
  std::expected<std::unique_ptr<Stream>, AudioError> build_input_stream_raw(
      const StreamConfig&, SampleFormat, InputDataCallback data_callback,
      StreamErrorCallback) override {
    // The callback is stored before the error is returned, so it outlives the failed build and the
    // fake needs no Stream of its own.
    callback = std::move(data_callback);
    return std::unexpected(AudioError::backend("kept the callback only"));
  }
  std::expected<std::unique_ptr<Stream>, AudioError> build_output_stream_raw(
      const StreamConfig&, SampleFormat, OutputDataCallback, StreamErrorCallback) override {
    return std::unexpected(AudioError::invalid_argument());
  }
};

TEST(SampleConvert, TypedStreamDropsMislabelledBuffersInsteadOfEndingTheProcess) {
  testing::LogCapture logs;
  MislabellingDevice device;
  int delivered = 0;
  auto built = build_input_stream<float>(
      device, {1, 48000, {}}, [&](std::span<const float>) { ++delivered; }, [](AudioError) {});
  // The build is meant to fail, as the device returns an error after taking the callback; the
  // calls below rely only on that stored callback.
  ASSERT_FALSE(built);
  const std::int16_t raw[2] = {1, 2};
  // The stream was built for float, so a buffer tagged I16 must be dropped before it reaches the
  // counting lambda.
  device.callback(InputBuffer(SampleFormat::I16, raw, 2));
  device.callback(InputBuffer(SampleFormat::I16, raw, 2));
  // A matching buffer after two bad ones shows that the stream still delivers, which makes the
  // expected count 1.
  const float good[1] = {0.5f};
  device.callback(InputBuffer(SampleFormat::F32, good, 1));
  EXPECT_EQ(delivered, 1);
  int lines = 0;
  // Each message containing the text adds one. Two bad buffers must leave a single line, so the
  // warning is not repeated per buffer.
  for (const auto& m : logs.messages()) lines += m.find("incorrect sample type") != std::string::npos;
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace tavio::platform::audio
