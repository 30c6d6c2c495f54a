/*
 * Weighs the audio received against the time gone by, in frames, to find how much silence a quiet
 * stretch gets. TrackTimeline tells how far a track is ahead of the clock, in the unit SilenceGap
 * takes as its surplus. SilenceGap then lowers its uncovered time as late audio is noted, and the
 * fill is read from the least value seen.
 */
#include "app/audio/record/consumers/silence_gap.h"

#include <algorithm>
#include <chrono>

namespace tavio::app::audio {
namespace {

// The frames `sample_rate` makes in the time from `since` to `at` (negative when `at` is earlier).
std::int64_t frames_between(runtime::TimePoint since, runtime::TimePoint at,
                            std::uint32_t sample_rate) {
  // Multiplying before dividing keeps the part below a second: 33 ms at 44100 Hz is 33000 * 44100
  // / 1000000 = 1455 frames.
  const auto gone_by = std::chrono::duration_cast<std::chrono::microseconds>(at - since).count();
  return gone_by * static_cast<std::int64_t>(sample_rate) / 1'000'000;
}

}  // namespace

void TrackTimeline::note_audio(runtime::TimePoint at, std::uint64_t frames) {
  if (!first_audio_) {
    first_audio_ = at;
    first_frames_ = frames;
  }
  frames_ += frames;
}

void TrackTimeline::note_fill(std::uint64_t frames) {
  // Before the first audio there is no start time to measure from, so such a fill is not counted.
  if (first_audio_) frames_ += frames;
}

std::uint64_t TrackTimeline::surplus(runtime::TimePoint at, std::uint32_t sample_rate) const {
  if (!first_audio_) return 0;
  // The first block counts as due on arrival. With 480 first frames at 48 kHz, 960 are due 10 ms
  // later, so a track holding 1440 has a surplus of 480.
  const std::int64_t due =
      static_cast<std::int64_t>(first_frames_) +
      std::max<std::int64_t>(frames_between(*first_audio_, at, sample_rate), 0);
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(static_cast<std::int64_t>(frames_) - due, 0));
}

SilenceGap::SilenceGap(runtime::TimePoint last_audio, std::uint32_t channels,
                       std::uint32_t sample_rate, std::uint64_t max_fill, runtime::Duration settle,
                       std::uint64_t surplus)
    : last_audio_(last_audio),
      channels_(std::max<std::uint32_t>(channels, 1)),
      sample_rate_(sample_rate),
      max_fill_frames_(max_fill / std::max<std::uint32_t>(channels, 1)),
      settle_(settle),
      surplus_frames_(surplus) {}

void SilenceGap::note_audio(runtime::TimePoint at, std::uint64_t samples) {
  covered_frames_ += samples / channels_;
  if (!came_back_) came_back_ = at;
  // Runs after `covered_frames_` has grown, so this block counts towards its own measure. Keeping
  // the minimum means that time passing later cannot enlarge the gap again.
  least_uncovered_ = std::min(least_uncovered_, uncovered_frames(at));
}

std::optional<std::uint64_t> SilenceGap::settled_fill(runtime::TimePoint now) const {
  if (!came_back_) return std::nullopt;
  // Checked before the settle time, so audio that has caught up closes the gap at once with no
  // fill.
  if (least_uncovered_ <= 0) return 0;
  if (now - *came_back_ < settle_) return std::nullopt;
  return fill_now(now);
}

std::uint64_t SilenceGap::fill_now(runtime::TimePoint now) const {
  // Until audio comes back `least_uncovered_` is still the largest int64, so the time up to `now`
  // decides. At 48 kHz stereo, 500 ms uncovered is 24000 frames; a `max_fill` of 19200 samples
  // caps it at 9600 frames, returned as 19200 samples.
  const std::int64_t uncovered = std::min(least_uncovered_, uncovered_frames(now));
  const auto frames =
      std::clamp<std::int64_t>(uncovered, 0, static_cast<std::int64_t>(max_fill_frames_));
  return static_cast<std::uint64_t>(frames) * channels_;
}

std::int64_t SilenceGap::uncovered_frames(runtime::TimePoint at) const {
  return frames_between(last_audio_, at, sample_rate_) -
         static_cast<std::int64_t>(covered_frames_ + surplus_frames_);
}

}  // namespace tavio::app::audio
