#pragma once
// How much silence a stretch without audio gets. When the writer hears nothing for its silence
// time-out it cannot tell yet whether the source stopped (the stretch must be filled, or the
// tracks drift apart) or whether its audio is only late (a busy machine, a stalled sound server:
// the audio comes later in a burst, and silence in front of it would be time that never was).
// So the fill is held back: the audio that arrives after the quiet is counted against the time
// gone by since the last audio before it, and only time that no audio covered is filled, at most
// one chunk.
//
// The fill is settled as soon as the late audio has caught up (nothing to fill), or once the
// audio has been back for `settle` without catching up; the measure is the least uncovered time
// seen since the audio came back, so a backlog that trickles in over several reads still counts.

#include <cstdint>
#include <limits>
#include <optional>

#include "runtime/clock.h"

namespace tavio::app::audio {

class SilenceGap {
 public:
  // `last_audio`: when the last audio before the quiet was taken; `max_fill`: the largest fill,
  // in samples (whole frames of `channels`).
  SilenceGap(runtime::TimePoint last_audio, std::uint32_t channels, std::uint32_t sample_rate,
             std::uint64_t max_fill, runtime::Duration settle);

  // `samples` of audio taken at `at`, after the quiet.
  void note_audio(runtime::TimePoint at, std::uint64_t samples);
  bool audio_came_back() const { return came_back_.has_value(); }

  // The fill in samples once it is settled, else nothing yet.
  std::optional<std::uint64_t> settled_fill(runtime::TimePoint now) const;
  // The fill on what is known at `now`: when the capture ends, or when the source goes quiet
  // again before the fill settled.
  std::uint64_t fill_now(runtime::TimePoint now) const;

 private:
  // Frames of time since the last audio before the quiet that no audio has covered (negative
  // when more audio came than time went by).
  std::int64_t uncovered_frames(runtime::TimePoint at) const;

  runtime::TimePoint last_audio_;
  std::uint32_t channels_;
  std::uint32_t sample_rate_;
  std::uint64_t max_fill_frames_;
  runtime::Duration settle_;
  std::uint64_t covered_frames_ = 0;
  std::optional<runtime::TimePoint> came_back_;
  std::int64_t least_uncovered_ = std::numeric_limits<std::int64_t>::max();
};

}  // namespace tavio::app::audio
