#include "app/audio/record/frame_hold_back.h"

#include <algorithm>
#include <utility>

namespace tavio::app::audio {

FrameHoldBack::Offer FrameHoldBack::offer(FrameSender& sender, Frame frame) {
  Offer result;
  // Whole frames of the newest buffer: trimming by multiples of it keeps the channels in order.
  const std::size_t unit = std::max<std::size_t>(frame.size(), 1);
  if (held_buffers_ > 0) {
    held_.insert(held_.end(), frame.begin(), frame.end());
    frame = std::exchange(held_, {});
  }
  const std::uint64_t waiting = held_buffers_;
  auto sent = sender.try_send(std::move(frame));
  if (sent) {
    if (waiting > 0) {
      burst_.buffers_held += waiting;
      result.ended_burst = std::exchange(burst_, {});
    }
    held_buffers_ = 0;
    return result;
  }
  if (sent.error().error.is(runtime::ChannelError::Kind::closed)) {
    result.outcome = Outcome::closed;
    return result;
  }
  held_ = std::move(sent.error().value);
  ++held_buffers_;
  result.outcome = Outcome::held;
  if (held_.size() > max_held_samples_) {
    // The oldest audio goes first.
    const std::size_t excess =
        std::min((held_.size() - max_held_samples_ + unit - 1) / unit * unit, held_.size());
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(excess));
    result.dropped_now = excess;
    burst_.samples_dropped += excess;
  }
  return result;
}

}  // namespace tavio::app::audio
