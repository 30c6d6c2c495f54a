#pragma once
// Offers frames to a bounded channel without waiting, as the audio thread and the router must.
// A frame the channel has no room for is held back and goes out joined to the next one that
// finds room, so a consumer that falls behind for a moment (a burst of buffers from the sound
// server, a busy machine) costs nothing. Only audio beyond the hold-back bound is given up, the
// oldest first.
//
// A burst is the stretch from the first offer that found the channel full to the next frame
// that went out: the caller logs it once, when it ends.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/audio/record/frame.h"

namespace tavio::app::audio {

// About 11 s of 48 kHz stereo.
inline constexpr std::size_t kMaxHeldBackSamples = std::size_t{1} << 20;

struct HoldBackBurst {
  std::uint64_t buffers_held = 0;     // buffers that waited and went out late
  std::uint64_t samples_dropped = 0;  // given up to keep within the bound
};

class FrameHoldBack {
 public:
  enum class Outcome { sent, held, closed };
  struct Offer {
    Outcome outcome = Outcome::sent;
    // Held samples this offer gave up (they are in the burst's count too).
    std::uint64_t dropped_now = 0;
    // Set when this offer ended a burst (the held audio went out with it).
    std::optional<HoldBackBurst> ended_burst;
  };

  FrameHoldBack() = default;
  explicit FrameHoldBack(std::size_t max_held_samples) : max_held_samples_(max_held_samples) {}

  Offer offer(FrameSender& sender, Frame frame);
  // Buffers held back right now.
  std::uint64_t buffers_held() const { return held_buffers_; }

 private:
  std::size_t max_held_samples_ = kMaxHeldBackSamples;
  Frame held_;
  std::uint64_t held_buffers_ = 0;
  HoldBackBurst burst_;
};

}  // namespace tavio::app::audio
