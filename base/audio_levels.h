#pragma once
// The arithmetic of the level meters the pages draw ("AUDIO_LEVELS"): a ring of the latest 512
// samples, the five frequency bands chosen by sample rate, and the five bars (0..50) computed
// from one snapshot. Shared by the dictation recorder's meter and the capture visualiser.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tavio::audio_levels {

inline constexpr std::size_t kLevelWindow = 512;
inline constexpr std::size_t kLevelBins = kLevelWindow / 2 + 1;
inline constexpr std::size_t kBandCount = 5;

class SampleRing {
 public:
  void push(std::span<const float> samples);
  // Oldest first; false (nothing copied) until the ring has been filled once.
  bool snapshot(std::array<float, kLevelWindow>& out) const;
  void reset();

 private:
  std::array<float, kLevelWindow> slots_{};
  std::size_t write_ = 0;
  bool full_ = false;
};

// Bin ranges, start inclusive and end exclusive.
using BandTable = std::array<std::pair<std::size_t, std::size_t>, kBandCount>;
BandTable band_table_for_rate(std::uint32_t sample_rate);

// Averages each frame of `channels` values (a trailing partial frame is still divided by
// `channels`).
std::vector<float> mix_to_mono(std::span<const float> samples, std::uint16_t channels);

// Magnitudes of bins 0..256 of the real FFT of `window` (already windowed); none when a sample is
// not finite.
std::optional<std::array<float, kLevelBins>> magnitude_spectrum(
    const std::array<float, kLevelWindow>& window);

// Microphone bars are drawn twice as tall as those of the computer's sound.
enum class LevelSource { microphone, speaker };

// The five bars for one full snapshot; none when the spectrum cannot be formed.
std::optional<std::array<float, kBandCount>> compute_levels(
    const std::array<float, kLevelWindow>& snapshot, float sample_rate, const BandTable& bands,
    LevelSource source = LevelSource::microphone);

}  // namespace tavio::audio_levels
