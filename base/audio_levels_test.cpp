/*
 * Covers each stage of the level meter separately and then the whole calculation. Expected values
 * are either worked out by hand or, for the spectrum, computed by a slow direct sum. The rates
 * tested sit on both sides of each class boundary.
 */
#include "base/audio_levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace tavio::audio_levels {
namespace {

TEST(BandTable, BinRangesForTheThreeRateClasses) {
  // Each pair is floor(fraction * 256): for the first low band 0.35 gives 89 and 0.75 gives 192.
  const BandTable low = {{{89, 192}, {12, 115}, {5, 76}, {10, 102}, {76, 179}}};
  const BandTable mid = {{{71, 166}, {7, 128}, {3, 89}, {8, 128}, {64, 171}}};
  const BandTable high = {{{76, 174}, {10, 133}, {4, 97}, {9, 133}, {71, 179}}};
  EXPECT_EQ(band_table_for_rate(16000), low);
  EXPECT_EQ(band_table_for_rate(24999), low);
  EXPECT_EQ(band_table_for_rate(25000), mid);
  EXPECT_EQ(band_table_for_rate(44100), mid);
  EXPECT_EQ(band_table_for_rate(47999), mid);
  EXPECT_EQ(band_table_for_rate(48000), high);
  EXPECT_EQ(band_table_for_rate(96000), high);
}

TEST(SampleRing, FillsOnceThenKeepsTheLatestOldestFirst) {
  SampleRing ring;
  std::array<float, kLevelWindow> out{};
  // One sample short of a full window, so the first snapshot must still be refused.
  std::vector<float> ramp(kLevelWindow - 1);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  ring.push(ramp);
  EXPECT_FALSE(ring.snapshot(out));
  // 511 fills the last free slot, then 512 and 513 overwrite 0 and 1, which leaves 2 as the
  // oldest.
  const float more[] = {511.0f, 512.0f, 513.0f};
  ring.push(more);
  ASSERT_TRUE(ring.snapshot(out));
  EXPECT_EQ(out.front(), 2.0f);
  EXPECT_EQ(out.back(), 513.0f);
  ring.reset();
  EXPECT_FALSE(ring.snapshot(out));
}

// Pushes of every length, from wherever the last one left off, keep the newest window in
// order: the samples are a running count, so the snapshot must be the last 512 of them.
TEST(SampleRing, PushesOfAnyLengthKeepTheNewestWindow) {
  SampleRing ring;
  std::array<float, kLevelWindow> out{};
  float next = 0.0f;
  // The lengths lie just below, at and above the window size, and the odd ones move the write
  // position, so later pushes start in mid-ring and have to wrap.
  for (const std::size_t length : {std::size_t{1}, std::size_t{300}, std::size_t{511},
                                   std::size_t{512}, std::size_t{513}, std::size_t{1500},
                                   std::size_t{7}, std::size_t{2048}}) {
    std::vector<float> chunk(length);
    for (auto& sample : chunk) sample = next++;
    ring.push(chunk);
    // The totals after the first two pushes are 1 and 301, too few for a snapshot; the third
    // brings 812.
    if (next < static_cast<float>(kLevelWindow)) continue;
    ASSERT_TRUE(ring.snapshot(out)) << length;
    for (std::size_t i = 0; i < kLevelWindow; ++i) {
      // With next as the count pushed so far, slot 0 must hold next - 512 and the last slot next -
      // 1. Floats hold whole numbers this small exactly, so equality is fair.
      ASSERT_EQ(out[i], next - static_cast<float>(kLevelWindow - i)) << length << " at " << i;
    }
  }
}

TEST(MixToMono, AveragesFramesAndDividesAPartialFrameByTheChannelCount) {
  const float stereo[] = {1.0f, 0.0f, 0.5f, 0.5f, 0.8f};
  // The last value has no partner and is still halved: 0.8 / 2 = 0.4.
  EXPECT_EQ(mix_to_mono(stereo, 2), (std::vector<float>{0.5f, 0.5f, 0.4f}));
  EXPECT_EQ(mix_to_mono(stereo, 1), (std::vector<float>(std::begin(stereo), std::end(stereo))));
}

TEST(MagnitudeSpectrum, MatchesADirectTransform) {
  std::array<float, kLevelWindow> x{};
  for (std::size_t i = 0; i < kLevelWindow; ++i) {
    // The sine has 37 whole cycles and falls on bin 37, the cosine's 101.5 cycles spread over bins
    // 101 and 102 and beyond, and the constant shows in bin 0.
    x[i] =
        static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 37.0 * i / kLevelWindow) +
                           0.1 * std::cos(2 * std::numbers::pi * 101.5 * i / kLevelWindow) + 0.05);
  }
  auto fast = magnitude_spectrum(x);
  ASSERT_TRUE(fast);
  // A sample of bins with both ends included, since the direct sum walks the full window for each
  // one.
  for (std::size_t k : {0u, 1u, 37u, 101u, 102u, 200u, 256u}) {
    std::complex<double> sum;
    for (std::size_t i = 0; i < kLevelWindow; ++i) {
      sum +=
          static_cast<double>(x[i]) * std::polar(1.0, -2 * std::numbers::pi * k * i / kLevelWindow);
    }
    EXPECT_NEAR((*fast)[k], std::abs(sum), 1e-3) << "bin " << k;
  }
  // One bad sample is enough to refuse the whole window.
  x[7] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(magnitude_spectrum(x));
}

TEST(ComputeLevels, SilenceGivesTheFixedOffsetsAndToneRaisesItsBands) {
  std::array<float, kLevelWindow> silence{};
  auto bars = compute_levels(silence, 48000.0f, band_table_for_rate(48000));
  ASSERT_TRUE(bars);
  // Silent bins are at level 0, so only band_offset remains: bars 1 and 2 get +0.5, doubled to 1
  // for the microphone, and the others get -0.5, which is clamped to 0.
  EXPECT_EQ(*bars, (std::array<float, kBandCount>{0, 1, 1, 0, 0}));
  auto speaker = compute_levels(silence, 48000.0f, band_table_for_rate(48000), LevelSource::speaker);
  ASSERT_TRUE(speaker);
  EXPECT_EQ(*speaker, (std::array<float, kBandCount>{0, 0.5f, 0.5f, 0, 0}));

  std::array<float, kLevelWindow> tone{};
  for (std::size_t i = 0; i < kLevelWindow; ++i)
    tone[i] = 0.5f * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000.0);
  auto loud = compute_levels(tone, 48000.0f, band_table_for_rate(48000));
  ASSERT_TRUE(loud);
  for (std::size_t b = 0; b < kBandCount; ++b) {
    EXPECT_GE((*loud)[b], 0.0f);
    EXPECT_LE((*loud)[b], 50.0f);
  }
  // 1 kHz lies in bin 10-11: bars 1, 2 and 3 cover it, and rise well above silence.
  EXPECT_GT((*loud)[2], 10.0f);
  // At this rate bar 0 starts at bin 76, far above the tone.
  EXPECT_GT((*loud)[2], (*loud)[0]);

  // A full-scale square wave saturates every band: clamped to 50 for both sources.
  std::array<float, kLevelWindow> full{};
  // The pattern 1, 1, -1, -1 repeats every four samples, which puts its fundamental at bin 512 / 4
  // = 128.
  for (std::size_t i = 0; i < kLevelWindow; ++i) full[i] = (i / 2) % 2 == 0 ? 1.0f : -1.0f;
  for (auto source : {LevelSource::microphone, LevelSource::speaker}) {
    auto bars = compute_levels(full, 48000.0f, band_table_for_rate(48000), source);
    ASSERT_TRUE(bars);
    for (float bar : *bars) EXPECT_LE(bar, 50.0f);
  }

  // The infinity passes through the loudness step first; the refusal comes from the spectrum.
  tone[3] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(compute_levels(tone, 48000.0f, band_table_for_rate(48000)));
}

}  // namespace
}  // namespace tavio::audio_levels
