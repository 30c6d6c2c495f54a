/*
 * Turns a stream of samples into five bar heights. Interleaved input can be averaged to mono, the
 * ring gathers the newest 512 samples, and a full snapshot goes through compute_levels, which
 * picks a gain from loudness and rate, applies a Hann window, takes the spectrum and averages
 * decibel levels over each band's bins. The ring has no lock of its own, so pushes and snapshots
 * from different threads need one outside it.
 */
#include "base/audio_levels.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace tavio::audio_levels {

void SampleRing::push(std::span<const float> samples) {
  // Only the newest window's worth can stay; it is copied in at most two runs.
  if (samples.size() >= kLevelWindow) {
    // For 1500 samples, 988 are skipped. Moving write_ by that count leaves it where writing them
    // all would have, and the remaining 512 go once round the ring and back to the same slot.
    const std::size_t skipped = samples.size() - kLevelWindow;
    write_ = (write_ + skipped) % kLevelWindow;
    samples = samples.subspan(skipped);
    full_ = true;
  }
  while (!samples.empty()) {
    const std::size_t run = std::min(samples.size(), kLevelWindow - write_);
    std::copy_n(samples.begin(), run, slots_.begin() + static_cast<std::ptrdiff_t>(write_));
    samples = samples.subspan(run);
    write_ += run;
    if (write_ == kLevelWindow) {
      write_ = 0;
      full_ = true;
    }
  }
}

bool SampleRing::snapshot(std::array<float, kLevelWindow>& out) const {
  if (!full_) return false;
  // In a full ring write_ is the next slot to be overwritten and so holds the oldest sample;
  // reading from there restores time order.
  for (std::size_t i = 0; i < kLevelWindow; ++i) out[i] = slots_[(write_ + i) % kLevelWindow];
  return true;
}

void SampleRing::reset() {
  slots_.fill(0.0f);
  write_ = 0;
  full_ = false;
}

BandTable band_table_for_rate(std::uint32_t sample_rate) {
  using Fractions = std::array<std::pair<float, float>, kBandCount>;
  static constexpr Fractions kLow = {
      {{0.35f, 0.75f}, {0.05f, 0.45f}, {0.02f, 0.30f}, {0.04f, 0.40f}, {0.30f, 0.70f}}};
  static constexpr Fractions kMid = {
      {{0.28f, 0.65f}, {0.03f, 0.50f}, {0.015f, 0.35f}, {0.035f, 0.50f}, {0.25f, 0.67f}}};
  static constexpr Fractions kHigh = {
      {{0.30f, 0.68f}, {0.04f, 0.52f}, {0.018f, 0.38f}, {0.038f, 0.52f}, {0.28f, 0.70f}}};
  // The boundaries belong to the higher class: 25000 takes kMid and 48000 takes kHigh.
  const Fractions& fractions = sample_rate < 25000 ? kLow : (sample_rate < 48000 ? kMid : kHigh);
  BandTable table{};
  for (std::size_t b = 0; b < kBandCount; ++b) {
    auto floor_bin = [](float fraction) {
      const float bin = std::floor(fraction * 256.0f);
      return bin < 0.0f ? std::size_t{0} : static_cast<std::size_t>(bin);
    };
    const std::size_t start = std::min<std::size_t>(floor_bin(fractions[b].first), 255);
    const std::size_t raw_end = floor_bin(fractions[b].second);
    // Fractions are parts of 256 bins: 0.35 to 0.75 becomes floor(89.6) = 89 to 192. A band is
    // given at least one bin, so its average has something to divide by.
    const std::size_t end = raw_end > start ? std::min<std::size_t>(raw_end, 256) : start + 1;
    table[b] = {start, end};
  }
  return table;
}

std::vector<float> mix_to_mono(std::span<const float> samples, std::uint16_t channels) {
  if (channels <= 1) return {samples.begin(), samples.end()};
  std::vector<float> mono;
  // The division rounds up to leave room for a trailing partial frame: five stereo values make
  // three mono ones.
  mono.reserve((samples.size() + channels - 1) / channels);
  for (std::size_t i = 0; i < samples.size(); i += channels) {
    float sum = 0.0f;
    for (std::size_t k = i; k < std::min(i + channels, samples.size()); ++k) sum += samples[k];
    mono.push_back(sum / static_cast<float>(channels));
  }
  return mono;
}

namespace {

// Iterative radix-2 FFT over 512 complex points (the imaginary parts start at zero).
void fft(std::array<std::complex<double>, kLevelWindow>& data) {
  const std::size_t n = kLevelWindow;
  // Puts the input in bit-reversed order, which the in-place passes below need. j follows i with
  // its nine bits mirrored, so i = 1, 2, 3 pairs with j = 256, 128, 384; the i < j test swaps a
  // pair once instead of swapping it back.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  // Each pass joins neighbouring transforms of len / 2 points into one of len points, from 2 up to
  // 512. u and v are both read before either slot is written, because the results replace them in
  // place.
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0, 0.0);
      for (std::size_t k = 0; k < len / 2; ++k) {
        const auto u = data[i + k];
        const auto v = data[i + k + len / 2] * w;
        data[i + k] = u + v;
        data[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

// Computed once: 512 cosines for every level event were a large share of the visualiser's time.
std::array<double, kLevelWindow> hann_window() {
  std::array<double, kLevelWindow> w{};
  for (std::size_t i = 0; i < kLevelWindow; ++i) {
    w[i] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kLevelWindow));
  }
  return w;
}

// A fixed offset of plus or minus 0.5 for each band, taken from the fractional part of a scaled
// sine; the same band gets the same sign on every call.
float band_offset(std::size_t band) {
  const float x = std::sin(static_cast<float>(band) * 12.9898f + 78.233f) * 43758.547f;
  return (x - std::floor(x)) > 0.5f ? 0.5f : -0.5f;
}

// The class must be 0 to 4, as it indexes the tables unchecked. The rate limits differ from those
// of band_table_for_rate: 44100 uses the middle bands but the kUpper gains.
float gain_for(float rate, int loudness_class) {
  static constexpr float kLow[] = {0.05f, 0.1f, 0.3f, 0.5f, 0.7f};
  static constexpr float kMid[] = {0.9f, 1.3f, 1.9f, 2.5f, 2.9f};
  static constexpr float kUpper[] = {0.7f, 1.1f, 1.6f, 2.2f, 2.6f};
  static constexpr float kHigh[] = {1.0f, 1.5f, 2.0f, 2.5f, 3.0f};
  if (rate < 25000.0f) return kLow[loudness_class];
  if (rate < 44000.0f) return kMid[loudness_class];
  if (rate < 48000.0f) return kUpper[loudness_class];
  return kHigh[loudness_class];
}

}  // namespace

std::optional<std::array<float, kLevelBins>> magnitude_spectrum(
    const std::array<float, kLevelWindow>& window) {
  std::array<std::complex<double>, kLevelWindow> data;
  for (std::size_t i = 0; i < kLevelWindow; ++i) {
    if (!std::isfinite(window[i])) return std::nullopt;
    data[i] = {window[i], 0.0};
  }
  fft(data);
  std::array<float, kLevelBins> out{};
  // The input is real, so the bins above 256 mirror those below and are left out.
  for (std::size_t k = 0; k < kLevelBins; ++k) out[k] = static_cast<float>(std::abs(data[k]));
  return out;
}

std::optional<std::array<float, kBandCount>> compute_levels(
    const std::array<float, kLevelWindow>& snapshot, float sample_rate, const BandTable& bands,
    LevelSource source) {
  double sum_squares = 0.0;
  for (float s : snapshot) sum_squares += static_cast<double>(s) * s;
  // The division by 512 is outside the root, so samples that are all 1 or -1 give sqrt(512) / 512,
  // about 0.044 or -27 dB, which is class 2.
  const float loudness = static_cast<float>(std::sqrt(sum_squares) / kLevelWindow);
  const float db = 20.0f * std::log10(std::max(loudness, 1e-12f));
  // NaN fails every comparison and lands in class 4, still a valid index; magnitude_spectrum then
  // rejects the snapshot.
  const int loudness_class = db < -50.0f   ? 0
                             : db < -30.0f ? 1
                             : db < -10.0f ? 2
                             : db < 10.0f  ? 3
                                           : 4;
  const float gain = gain_for(sample_rate, loudness_class);

  // A function-local static is initialised once even when threads race to it, and is only read
  // afterwards.
  static const auto kHann = hann_window();
  std::array<float, kLevelWindow> windowed;
  for (std::size_t i = 0; i < kLevelWindow; ++i) {
    windowed[i] = static_cast<float>(snapshot[i] * kHann[i]);
  }
  auto spectrum = magnitude_spectrum(windowed);
  if (!spectrum) return std::nullopt;
  std::array<float, kLevelBins> levels;
  for (std::size_t k = 0; k < kLevelBins; ++k) {
    const float v = (*spectrum)[k] / static_cast<float>(kLevelWindow) * gain;
    // Maps -115 dB to 0 and -15 dB to 255, clamping beyond. The 1e-12 floor keeps log10 away from
    // zero: a silent bin comes out at -240 dB and so at level 0.
    const float m = ((20.0f * std::log10(std::max(v, 1e-12f)) + 115.0f) / 100.0f) * 255.0f;
    levels[k] = std::clamp(m, 0.0f, 255.0f);
  }
  std::array<float, kBandCount> bars{};
  const std::size_t n = kLevelBins;
  for (std::size_t b = 0; b < kBandCount; ++b) {
    // Callers may pass any table: a band that starts past the last bin is cut to n, sums nothing
    // and gets a mean of 0.
    const std::size_t start = std::min(bands[b].first, n);
    const std::size_t end = std::max(std::min(bands[b].second, n), start + 1);
    float sum = 0.0f;
    std::size_t count = 0;
    for (std::size_t k = start; k < end && k < n; ++k, ++count) sum += levels[k];
    const float mean = count == 0 ? 0.0f : sum / static_cast<float>(count);
    // A mean of 255 gives 87.5 here, so a bar reaches the cap of 50 well before its bins are
    // saturated.
    const float raw = mean * 1.75f / 255.0f * 50.0f;
    const float level = raw + band_offset(b);
    // The offset is doubled along with the level, so a silent band shows 1 or 0 for the microphone
    // and 0.5 or 0 for the speaker.
    const float drawn = source == LevelSource::microphone ? 2.0f * level : level;
    bars[b] = std::min(50.0f, std::max(0.0f, drawn));
  }
  return bars;
}

}  // namespace tavio::audio_levels
