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
//
// A source that delivers in blocks longer than the silence time-out opens a gap at every block,
// and each block comes a little early or late around its own clock. Measured from the last
// arrival alone, every late block's lateness would be filled and no early block's given back: the
// track would grow longer than the time it covers (some 13 s an hour for 2 s blocks). So the
// audio the track already holds beyond the time since its first audio (`TrackTimeline`) counts
// as covering the quiet too.

#include <cstdint>
#include <limits>
#include <optional>

#include "runtime/clock.h"

namespace tavio::app::audio {

// How far a track runs ahead of the time gone by since its first audio, in frames.
class TrackTimeline {
 public:
  // `frames` of audio taken at `at`.
  void note_audio(runtime::TimePoint at, std::uint64_t frames);
  void note_fill(std::uint64_t frames);
  // What the track holds beyond the time gone by up to `at`; 0 when it holds less.
  std::uint64_t surplus(runtime::TimePoint at, std::uint32_t sample_rate) const;

 private:
  std::optional<runtime::TimePoint> first_audio_;
  std::uint64_t first_frames_ = 0;
  std::uint64_t frames_ = 0;
};

class SilenceGap {
 public:
  // `last_audio`: when the last audio before the quiet was taken; `max_fill`: the largest fill,
  // in samples (whole frames of `channels`); `surplus`: frames the track already holds beyond
  // the time gone by up to `last_audio`.
  SilenceGap(runtime::TimePoint last_audio, std::uint32_t channels, std::uint32_t sample_rate,
             std::uint64_t max_fill, runtime::Duration settle, std::uint64_t surplus = 0);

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
  std::uint64_t surplus_frames_;
  std::uint64_t covered_frames_ = 0;
  std::optional<runtime::TimePoint> came_back_;
  std::int64_t least_uncovered_ = std::numeric_limits<std::int64_t>::max();
};

}  // namespace tavio::app::audio
