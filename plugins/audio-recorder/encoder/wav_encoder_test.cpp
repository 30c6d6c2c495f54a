// The dictation WAV: header and samples read back with libsndfile, the conversion table, and
// the resampler's anti-alias filter.

#include "plugins/audio-recorder/encoder/wav_encoder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>

#include "testing/log_capture.h"

namespace tavio::audio_recorder {
namespace {

// When the open fails, samples stays empty, so a comparison with a non-empty expected list fails
// as well.
struct Decoded {
  SF_INFO info{};
  std::vector<short> samples;
};

// Reads WAV bytes through libsndfile's virtual I/O.
struct Memory {
  // Borrowed, not copied: the vector must stay alive until sf_close, which decode calls before it
  // returns.
  const std::vector<std::uint8_t>* bytes;
  // Byte offset shared by the seek, read and tell callbacks, so they agree on one position.
  sf_count_t at = 0;
};

// The callbacks are plain function pointers and cannot capture, so their state travels through the
// user pointer, which is the &memory handed to sf_open_virtual.
Decoded decode(const std::vector<std::uint8_t>& bytes) {
  Memory memory{&bytes};
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) -> sf_count_t {
    return static_cast<Memory*>(user)->bytes->size();
  };
  io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
    auto* m = static_cast<Memory*>(user);
    if (whence == SEEK_SET) m->at = offset;
    if (whence == SEEK_CUR) m->at += offset;
    if (whence == SEEK_END) m->at = static_cast<sf_count_t>(m->bytes->size()) + offset;
    return m->at;
  };
  io.read = [](void* out, sf_count_t count, void* user) -> sf_count_t {
    auto* m = static_cast<Memory*>(user);
    const sf_count_t left = static_cast<sf_count_t>(m->bytes->size()) - m->at;
    // Clamped at both ends. With 44 bytes, at = 40 and count = 8, n is 4, a short read. After a
    // seek past the end, left is negative and n becomes 0; without the max, the cast to size_t
    // would hand memcpy a huge length.
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, left));
    std::memcpy(out, m->bytes->data() + m->at, static_cast<std::size_t>(n));
    m->at += n;
    return n;
  };
  io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
  io.tell = [](void* user) -> sf_count_t { return static_cast<Memory*>(user)->at; };
  Decoded out;
  // For reading, libsndfile expects the format field to be zero on entry, which the {} initializer
  // of info gives.
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &out.info, &memory);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  // EXPECT_NE records the failure but does not stop, so the null handle has to be kept from the
  // calls below.
  if (!file) return out;
  // sf_read_short counts single samples, not frames: 10 frames of 6 channels need room for 60.
  out.samples.resize(static_cast<std::size_t>(out.info.frames * out.info.channels));
  sf_read_short(file, out.samples.data(), static_cast<sf_count_t>(out.samples.size()));
  sf_close(file);
  return out;
}

// The same value goes to each channel of a frame, so averaging the channels gives back the mono
// tone.
std::vector<float> sine(double frequency, double amplitude, std::uint32_t rate, std::size_t frames,
                        std::uint16_t channels = 1) {
  std::vector<float> out;
  out.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v =
        static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
    for (std::uint16_t c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

// Root mean square of the part of `x` at `frequency` (single-bin DFT).
double tone_level(const std::vector<float>& x, double frequency, double rate, std::size_t skip) {
  std::complex<double> sum;
  std::size_t n = 0;
  // Leaves out skip samples at both ends, where a resampler's filter has run-in and run-out. For
  // 16000 samples and skip = 200, i runs from 200 to 15799 and n ends at 15600. Writing i + skip <
  // size avoids the unsigned wrap that size - skip would have on a short vector.
  for (std::size_t i = skip; i + skip < x.size(); ++i, ++n) {
    sum +=
        static_cast<double>(x[i]) * std::polar(1.0, -2 * std::numbers::pi * frequency * i / rate);
  }
  return n == 0 ? 0 : std::abs(sum) / static_cast<double>(n);
}

TEST(EncodeWav, SampleConversionTable) {
  // The clamp comes before the scaling, so 1.5 and -2.0 end at ±32767 and -32768 does not appear.
  // 0.5 × 32767 = 16383.5 separates truncation (16383) from rounding (16384), and NaN has to come
  // out as 0.
  const std::vector<float> in = {1.0f, -1.0f, 1.5f, -2.0f,
                                 0.5f, -0.5f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
  auto wav = encode_wav(in, 16000, 1);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->size(), 44u + 2 * in.size());
  auto decoded = decode(*wav);
  EXPECT_EQ(decoded.info.samplerate, 16000);
  EXPECT_EQ(decoded.info.channels, 1);
  EXPECT_EQ(decoded.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(decoded.samples,
            (std::vector<short>{32767, -32767, 32767, -32767, 16383, -16383, 0, 0}));
}

TEST(EncodeWav, HeadersForOneTwoAndSixChannels) {
  for (std::uint16_t channels : {1, 2, 6}) {
    std::vector<float> in(channels * 10, 0.25f);
    auto wav = encode_wav(in, 44100, channels);
    ASSERT_TRUE(wav);
    auto decoded = decode(*wav);
    EXPECT_EQ(decoded.info.channels, channels);
    EXPECT_EQ(decoded.info.samplerate, 44100);
    EXPECT_EQ(decoded.info.frames, 10);
    EXPECT_EQ(decoded.samples, std::vector<short>(channels * 10, 8191));
    // The extensible format chunk is 24 bytes longer than the plain one. Six channels give 68 + 2
    // × 60 = 188 bytes, two give 44 + 2 × 20 = 84.
    EXPECT_EQ(wav->size(), (channels > 2 ? 68u : 44u) + 2 * in.size());
  }
}

TEST(EncodeSamples, FormatsLengthsAndEdgeCases) {
  // No samples: a header alone.
  auto empty = encode_samples({}, 48000, 2);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 44u);
  EXPECT_EQ(decode(*empty).info.frames, 0);

  // 16 kHz mono passes through unchanged.
  const std::vector<float> direct = {0.5f, -0.5f, 0.25f};
  auto passthrough = encode_samples(direct, 16000, 1);
  ASSERT_TRUE(passthrough);
  EXPECT_EQ(decode(*passthrough).samples, (std::vector<short>{16383, -16383, 8191}));

  // One second of 48 kHz stereo: 16000 mono samples.
  auto stereo = sine(440, 0.5, 48000, 48000, 2);
  ASSERT_EQ(stereo.size(), 96000u);
  auto one_second = encode_samples(stereo, 48000, 2);
  ASSERT_TRUE(one_second);
  // 44 + 16000 × 2 bytes. Had the two channels been kept, the size would be 64044.
  EXPECT_EQ(one_second->size(), 32044u);
  auto decoded = decode(*one_second);
  EXPECT_EQ(decoded.info.samplerate, 16000);
  EXPECT_EQ(decoded.info.channels, 1);

  // A zero rate is logged and gives an empty WAV.
  testing::LogCapture logs;
  auto zero = encode_samples(direct, 0, 1);
  // The failure does not reach the caller as an error: the resampler gives no samples, and these
  // are encoded as a bare header.
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->size(), 44u);
  EXPECT_TRUE(
      logs.contains("[resample] Invalid parameters: channels=1, from_rate=0, to_rate=16000"));
}

TEST(Downmix, OddCountWithTwoChannels) {
  const std::vector<float> five = {0.2f, 0.4f, 1.0f, 0.0f, 0.6f};
  // The last frame holds only 0.6, yet is divided by 2 and gives 0.3.
  EXPECT_EQ(downmix_to_mono(five, 2), (std::vector<float>{0.3f, 0.5f, 0.3f}));
}

TEST(Resample, LengthIsTheRoundedUpRatio) {
  EXPECT_EQ(resample(std::vector<float>(4, 0.1f), 8000, 16000, 1).size(), 8u);
  // 48001 / 3 is 16000.33, so the partial output frame counts as a whole one.
  EXPECT_EQ(resample(std::vector<float>(48001, 0.1f), 48000, 16000, 1).size(), 16001u);
  // The size counts samples of both channels: 44100 input frames become 16000 output frames, or
  // 32000 samples.
  EXPECT_EQ(resample(std::vector<float>(44100 * 2, 0.1f), 44100, 16000, 2).size(), 32000u);
}

TEST(Resample, FiltersWhatWouldAliasAndKeepsSpeech) {
  // A 12 kHz tone at 48 kHz would fold to 4 kHz if every third sample were kept.
  const auto high = sine(12000, 0.5, 48000, 48000);
  const auto down = resample(high, 48000, 16000, 1);
  ASSERT_EQ(down.size(), 16000u);
  const double in_level = tone_level(high, 12000, 48000, 0);
  const double alias_level = tone_level(down, 4000, 16000, 200);
  // 40 dB is an amplitude ratio of 100. The floor of 1e-12 keeps a perfectly silent alias from
  // causing a division by zero.
  EXPECT_GT(20 * std::log10(in_level / std::max(alias_level, 1e-12)), 40.0);

  // A 1 kHz tone keeps its level within half a decibel.
  const auto speech = sine(1000, 0.5, 48000, 48000);
  const auto kept = resample(speech, 48000, 16000, 1);
  const double ratio = tone_level(kept, 1000, 16000, 200) / tone_level(speech, 1000, 48000, 0);
  // Half a decibel allows roughly 6 percent of amplitude either way.
  EXPECT_NEAR(20 * std::log10(ratio), 0.0, 0.5);
}

}  // namespace
}  // namespace tavio::audio_recorder
